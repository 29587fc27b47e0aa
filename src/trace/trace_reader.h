#pragma once
// Reading trace files for support: every block of a file in order, with a plain account of where
// and why reading stopped (a clean end at the trailer, a file cut short by a crash, damage).
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "foundation/crypto_file.h"

namespace qlq::trace {

// Makes trace text safe for a terminal: C0 control characters other than line feed and tab, DEL
// and the C1 controls in their UTF-8 form (0xC2 0x80 to 0xC2 0x9F) become "\xNN" for each byte;
// everything else passes as it is. Text comes in pieces (one block at a time), so a 0xC2 at the
// end of a piece waits for the next one (and is dropped when no piece follows: it is no text).
class TerminalText {
  public:
    std::string Escape(const uint8_t* bytes, size_t size);

  private:
    bool pendingLead_ = false;  // the last piece ended with 0xC2
};

// How reading a file ended.
enum class Ending {
    kComplete,        // reached the trailer, and it agrees with what was read
    kInconsistent,    // reached the trailer, but its counts disagree with the blocks read
    kNoTrailer,       // the file ends after a whole block: its writer never closed it
    kTruncatedBlock,  // the last block is cut short: the file ends inside it
    kDamaged,         // a header or block is not what the format says
};

struct BlockRecord {
    uint64_t offset = 0;  // of the block header in the file
    CryptoBlockInfo info;
    bool decoded = false;
    size_t decodedBytes = 0;
};

struct ReadSummary {
    std::string file;
    uint64_t fileBytes = 0;
    int version = 0;  // 0 when the header could not be read
    bool hasTrailer = false;
    uint64_t trailerTotal = 0;  // the header's total for version 1
    uint32_t trailerBlocks = 0;
    uint32_t blocksRead = 0;  // decoded successfully
    uint32_t blocksFailed = 0;
    uint64_t plainBytes = 0;
    Ending ending = Ending::kDamaged;
    // What was wrong, one line each, in file order; empty for a clean file.
    std::vector<std::string> problems;

    bool Clean() const { return ending == Ending::kComplete && problems.empty(); }
};

// Called for every block: its record and, when it could be decoded, its plain bytes.
using BlockSink = std::function<void(const BlockRecord&, const std::vector<uint8_t>& plain)>;

// Reads the whole file with the given keys. A block that cannot be decoded is reported and skipped;
// reading stops at the trailer, at the end of the file, or at a block header that is not one.
ReadSummary ReadTraceFile(const std::string& path, const CryptoKeys& keys, const BlockSink& sink);

// Follows a file that a running application is writing: reports each block as it appears, waits
// (calling `wait`, which returns false to give up) whenever the file ends without its trailer, and
// returns when the trailer is reached or the file turns out damaged.
ReadSummary FollowTraceFile(const std::string& path, const CryptoKeys& keys, const BlockSink& sink,
                            const std::function<bool()>& wait);

// The text for a PFileStatus code, e.g. "PFILE_ERR_BAD_TRAILER".
std::string StatusName(PFileStatus status);

}  // namespace qlq::trace
