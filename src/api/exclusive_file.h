#pragma once
// A write-only disk stream over a file that the stream created itself: opening never reuses an
// existing file and never follows a symbolic link (trace/platform/trace_files.h). The default-named
// trace files are written through it, as the container of their encrypted stream.
#include <cstdio>
#include <string>

#include "foundation/pfile.h"

namespace qlq {

class PFileExclusive : public PFile {
  public:
    PFileExclusive() = default;
    ~PFileExclusive() override;

    int GetKind() const override { return PFILE_KIND_STDIO; }
    // Needs the write flag (else PFILE_ERR_ACCESS) and PFILE_CREATE_NEW (else PFILE_ERR_DISPOSITION).
    // PFILE_ERR_EXISTS when the name is taken, PFILE_ERR_CREATE on any other failure.
    PFileStatus Open(const std::string& name, uint32_t access, uint32_t disposition) override;
    PFileStatus Close() override;
    PFileStatus Read(void* dest, uint32_t len, uint32_t* got) override;  // PFILE_ERR_ACCESS
    PFileStatus Write(const void* src, uint32_t len, uint32_t* written) override;
    PFileStatus Seek(int64_t offset, int origin) override;
    PFileStatus Tell(int64_t* position) override;
    PFileStatus SetSize(int64_t size) override;  // PFILE_ERR_NOT_SUPPORTED
    bool IsEof() override { return true; }       // nothing is ever read
    bool IsOpen() const override { return file_ != nullptr; }
    PFileStatus Flush() override;

  private:
    std::FILE* file_ = nullptr;
};

}  // namespace qlq
