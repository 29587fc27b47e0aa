/*
 * Decodes a trace file block by block, hands each block to the caller's sink and sums up what was
 * found and how the file ended. A Reader does the work for both entry functions: Open must succeed
 * first, then Step is repeated until it returns false, and Take closes the file and gives out the
 * summary. ReadTraceFile stops at the first file end, while FollowTraceFile asks its wait callback
 * and tries again from the same block. Problems are collected as texts in the summary and are not
 * thrown. Separately, TerminalText turns control bytes into visible text.
 */
#include "trace/trace_reader.h"

#include <utility>

#include "foundation/format.h"
#include "foundation/platform/system_error.h"

namespace qlq::trace {

// In UTF-8 the control characters U+0080 to U+009F are 0xC2 followed by 0x80 to 0x9F, so a 0xC2 is
// held back until the next byte decides. pendingLead_ keeps that state between calls, which
// catches a pair split over two buffers; one object must therefore get the pieces of one stream in
// order.
std::string TerminalText::Escape(const uint8_t* bytes, size_t size) {
    constexpr uint8_t kC1Lead = 0xC2;
    std::string out;
    out.reserve(size + 8);
    const auto escaped = [&out](uint8_t byte) { out += Format("\\x%02X", byte); };
    for (size_t i = 0; i < size; ++i) {
        const uint8_t byte = bytes[i];
        if (pendingLead_) {
            pendingLead_ = false;
            // C2 9B comes out as the text \xC2\x9B, while C2 A9 passes through unchanged.
            if (byte >= 0x80 && byte <= 0x9F) {
                escaped(kC1Lead);
                escaped(byte);
                continue;
            }
            // The held byte was harmless and must go out before the current one, which still takes
            // the tests below because it can be a control byte or another 0xC2.
            out.push_back(static_cast<char>(kC1Lead));
        }
        if (byte == kC1Lead) {
            pendingLead_ = true;
        } else if ((byte < 0x20 && byte != '\n' && byte != '\t') || byte == 0x7F) {
            // Newline and tab keep their effect; carriage return becomes \x0D and escape becomes
            // \x1B.
            escaped(byte);
        } else {
            out.push_back(static_cast<char>(byte));
        }
    }
    // A 0xC2 at the very end is not in this result; it comes out when the next call brings a byte.
    return out;
}

namespace {

// One pass over one file. Between steps the container stands at the next unread block, and
// nextIndex_ equals blocksRead plus blocksFailed.
class Reader {
  public:
    Reader(const std::string& path, const CryptoKeys& keys, const BlockSink& sink)
        : crypto_(keys), sink_(sink) {
        summary_.file = path;
        path_ = path;
    }

    // Opens the container and checks the header; false (with the problem noted) when that fails.
    // `retryShort` leaves a file that is still too short to hold its header for another try.
    bool Open(bool retryShort, bool* tooShort) {
        *tooShort = false;
        // On a retry the container is still open from the earlier try, and only the header check
        // is repeated.
        if (!container_.IsOpen()) {
            const PFileStatus status = container_.Open(path_, PFILE_ACCESS_READ, PFILE_OPEN_EXISTING);
            if (status != PFILE_OK) {
                Problem(platform::WithSystemErrorText(
                    Format("cannot open the file: %s", StatusName(status).c_str()),
                    container_.SystemError()));
                return false;
            }
        }
        // Asked again on each try, since a followed file can have grown.
        container_.GetSize(&summary_.fileBytes);
        const PFileStatus status = crypto_.Attach(&container_, false, true, 0);
        if (status == PFILE_OK) {
            summary_.version = crypto_.FormatVersion();
            NoteTrailer();
            return true;
        }
        // No problem is noted here, so a file that gets its header later ends with a summary free
        // of leftovers from earlier tries.
        if (status == PFILE_ERR_READ && retryShort) {
            *tooShort = true;
            return false;
        }
        switch (status) {
            case PFILE_ERR_READ:
                Problem(Format("the file holds %llu bytes, too few for the 64-byte header and trailer",
                               static_cast<unsigned long long>(summary_.fileBytes)));
                break;
            case PFILE_ERR_BAD_HEADER:
                Problem("not a trace file: the header does not begin with \"HBXF\"");
                break;
            case PFILE_ERR_BAD_VERSION:
                Problem(
                    "the header names a format version other than 1 or 2 (or a version-1 header "
                    "with its reserved byte set)");
                break;
            case PFILE_ERR_BAD_TRAILER:
                Problem(
                    "version-1 file without its trailer (\"HBXZ\" missing at the end): the writer "
                    "never closed it, and version-1 files cannot be read without it");
                break;
            default:
                Problem(Format("cannot read the header: %s", StatusName(status).c_str()));
                break;
        }
        summary_.ending = Ending::kDamaged;
        return false;
    }

    // One step: reads the next block. Returns false when reading has ended (summary_.ending set);
    // *waitForMore is set instead when the file ends where more may still be written.
    bool Step(bool* waitForMore) {
        *waitForMore = false;
        // The start of the block is kept for the messages and for going back when the block is not
        // complete yet.
        int64_t position = 0;
        container_.Tell(&position);
        const uint64_t offset = static_cast<uint64_t>(position);
        container_.GetSize(&summary_.fileBytes);

        BlockRecord record;
        record.offset = offset;
        std::vector<uint8_t> plain;
        const PFileStatus status = crypto_.ReadBlock(plain, &record.info);
        if (status == PFILE_OK) {
            // Must run before nextIndex_ moves on. The expected index is not adjusted after a gap:
            // with blocks 0, 1, 3, 4 both 3 and 4 are reported, against 2 and 3.
            CheckBlock(record, plain.size());
            record.decoded = true;
            record.decodedBytes = plain.size();
            ++summary_.blocksRead;
            summary_.plainBytes += plain.size();
            sink_(record, plain);
            ++nextIndex_;
            return true;
        }
        // Only this block is lost, and reading goes on behind it. The sink still gets the record,
        // without decoded being set, so it can show the gap.
        if (status == PFILE_ERR_DECODE) {
            Problem(
                Format("block %u at offset %llu (method %u: %s, %u encoded bytes) cannot be decoded: "
                       "damaged data or different keys; skipped",
                       record.info.index, static_cast<unsigned long long>(offset), record.info.method,
                       BlockCodec::MethodDescription(record.info.method), record.info.encodedLength));
            ++summary_.blocksFailed;
            sink_(record, plain);
            ++nextIndex_;
            return true;
        }
        // True when exactly one frame is left, the place of a trailer: in a file of 1000 bytes
        // with 64-byte frames, at offset 936.
        const bool atLastFrame = offset + kCryptoFrameBytes == summary_.fileBytes;
        // This is also the normal way to reach the end of a closed file, because a trailer is not
        // a block header.
        if (status == PFILE_ERR_BAD_BLOCK && atLastFrame) {
            // A followed file may have been closed since it was opened: look at its end again.
            crypto_.RefreshTrailer();
            NoteTrailer();
            if (summary_.hasTrailer) {
                FinishAtTrailer();
                return false;
            }
        }
        if (status == PFILE_ERR_EOF || status == PFILE_ERR_READ) {
            // Going back to the start of the block lets the next Step read it whole once the
            // writer has added the rest. The ending set below is provisional: a later Step may
            // replace it, and DescribeEnd reports it only if reading stops here.
            container_.Seek(position, PFILE_SEEK_SET);
            *waitForMore = true;
            // At or past the file size, the last block was whole; below it, a block has begun but
            // is not complete.
            if (offset >= summary_.fileBytes) {
                summary_.ending = Ending::kNoTrailer;
            } else {
                summary_.ending = Ending::kTruncatedBlock;
                cutOffset_ = offset;
            }
            return false;
        }
        summary_.ending = Ending::kDamaged;
        // This test comes before the last-frame one because a block header was recognized here;
        // the messages further down say that there is none.
        if (status == PFILE_ERR_BAD_BLOCK && record.info.encodedLength > kMaxDecodedBlockBytes) {
            Problem(Format("block at offset %llu claims %u encoded bytes, more than any block can hold",
                           static_cast<unsigned long long>(offset), record.info.encodedLength));
        } else if (status == PFILE_ERR_BAD_BLOCK && atLastFrame) {
            Problem(
                Format("the last 64 bytes (offset %llu) are neither a block header nor a trailer "
                       "(\"HBXZ\" missing): the trailer is damaged",
                       static_cast<unsigned long long>(offset)));
        } else if (status == PFILE_ERR_BAD_BLOCK) {
            Problem(Format("no block header (\"HBXC\") at offset %llu of %llu; reading stops there",
                           static_cast<unsigned long long>(offset),
                           static_cast<unsigned long long>(summary_.fileBytes)));
        } else {
            Problem(Format("reading the block at offset %llu failed: %s",
                           static_cast<unsigned long long>(offset), StatusName(status).c_str()));
        }
        // waitForMore stays false, so a follower stops at damage and does not wait for more data.
        return false;
    }

    // Turns a file end met by Step into its final description.
    void DescribeEnd() {
        // Only the two endings that waiting could have changed are described here; Step has
        // already reported the others.
        if (summary_.ending == Ending::kNoTrailer) {
            Problem(
                Format("the file ends after block %u without a trailer: its writer never closed it "
                       "(a crash, or it is still running); read up to the last whole block",
                       nextIndex_ == 0 ? 0 : nextIndex_ - 1));
        } else if (summary_.ending == Ending::kTruncatedBlock) {
            // With 5000 bytes in the file and the cut block starting at 4800, the text says that
            // 200 of its bytes are present.
            Problem(
                Format("the file ends inside the block at offset %llu (%llu of its bytes present): it "
                       "was cut short, e.g. by a crash; read up to the last whole block",
                       static_cast<unsigned long long>(cutOffset_),
                       static_cast<unsigned long long>(summary_.fileBytes - cutOffset_)));
        }
    }

    // The crypto layer is closed before the container it is attached to. The summary is moved out,
    // so this must be the last call on a Reader.
    ReadSummary Take() {
        crypto_.Close();
        container_.Close();
        return std::move(summary_);
    }

    void Problem(const std::string& text) { summary_.problems.push_back(text); }

  private:
    // A mismatch is only noted; the block still counts as read and reaches the sink.
    void CheckBlock(const BlockRecord& record, size_t decoded) {
        if (record.info.index != nextIndex_)
            Problem(Format("block at offset %llu has index %u where %u was expected",
                           static_cast<unsigned long long>(record.offset), record.info.index, nextIndex_));
        if (record.info.plainLength != decoded)
            Problem(Format("block %u says %u plain bytes but decodes to %llu", record.info.index,
                           record.info.plainLength, static_cast<unsigned long long>(decoded)));
    }

    // Runs after the header check and again when the last frame is reached, so it sets all three
    // values anew and leaves nothing from the earlier look.
    void NoteTrailer() {
        summary_.hasTrailer = crypto_.HasTrailer();
        summary_.trailerBlocks = summary_.hasTrailer ? crypto_.TrailerBlockCount() : 0;
        uint64_t total = 0;
        summary_.trailerTotal = crypto_.GetSize(&total) == PFILE_OK ? total : 0;
    }

    void FinishAtTrailer() {
        // Blocks that failed to decode are still in the file, so they count here.
        const uint32_t blocks = summary_.blocksRead + summary_.blocksFailed;
        bool agrees = summary_.trailerBlocks == blocks;
        if (!agrees)
            Problem(
                Format("the trailer counts %u blocks but the file holds %u", summary_.trailerBlocks, blocks));
        // A failed block adds nothing to plainBytes, so the totals are comparable only when all
        // blocks decoded. With 9 blocks read, 1 failed and a trailer count of 10, the ending is
        // kComplete, and the failure shows in blocksFailed and the problems.
        if (summary_.blocksFailed == 0 && summary_.trailerTotal != summary_.plainBytes) {
            agrees = false;
            Problem(Format("the %s counts %llu plain bytes but the blocks hold %llu",
                           summary_.version == 1 ? "header" : "trailer",
                           static_cast<unsigned long long>(summary_.trailerTotal),
                           static_cast<unsigned long long>(summary_.plainBytes)));
        }
        summary_.ending = agrees ? Ending::kComplete : Ending::kInconsistent;
    }

    std::string path_;
    PFileStdio container_;
    PFileCrypto crypto_;
    // Held by reference: the caller's sink must outlive the Reader.
    const BlockSink& sink_;
    ReadSummary summary_;
    uint32_t nextIndex_ = 0;
    // Set together with Ending::kTruncatedBlock and read only for that ending.
    uint64_t cutOffset_ = 0;
};

}  // namespace

// A file too short for its header is a final failure here, and a file end is described at once,
// whatever waitForMore says.
ReadSummary ReadTraceFile(const std::string& path, const CryptoKeys& keys, const BlockSink& sink) {
    Reader reader(path, keys, sink);
    bool tooShort = false;
    if (!reader.Open(false, &tooShort))
        return reader.Take();
    bool waitForMore = false;
    while (reader.Step(&waitForMore)) {
    }
    reader.DescribeEnd();
    return reader.Take();
}

ReadSummary FollowTraceFile(const std::string& path, const CryptoKeys& keys, const BlockSink& sink,
                            const std::function<bool()>& wait) {
    Reader reader(path, keys, sink);
    bool tooShort = false;
    while (!reader.Open(true, &tooShort)) {
        // Only a file that is too short is worth waiting for; any other failure to open returns at
        // once with its problem noted.
        if (!tooShort || !wait())
            return reader.Take();
    }
    for (;;) {
        bool waitForMore = false;
        // Blocks already in the file are read in one run; wait is called only when they are used
        // up.
        if (reader.Step(&waitForMore))
            continue;
        // The trailer was reached or the data is damaged, and Step has already set the final
        // ending.
        if (!waitForMore)
            break;
        // The caller gives up waiting, which turns the provisional file end into the final one.
        if (!wait()) {
            reader.DescribeEnd();
            break;
        }
    }
    return reader.Take();
}

std::string StatusName(PFileStatus status) {
    static const struct {
        PFileStatus status;
        const char* name;
    } kNames[] = {
        {PFILE_OK, "PFILE_OK"},
        {PFILE_ERR_CREATE, "PFILE_ERR_CREATE"},
        {PFILE_ERR_NO_MEMORY, "PFILE_ERR_NO_MEMORY"},
        {PFILE_ERR_NOT_SUPPORTED, "PFILE_ERR_NOT_SUPPORTED"},
        {PFILE_ERR_OPEN, "PFILE_ERR_OPEN"},
        {PFILE_ERR_READ, "PFILE_ERR_READ"},
        {PFILE_ERR_WRITE, "PFILE_ERR_WRITE"},
        {PFILE_ERR_SEEK, "PFILE_ERR_SEEK"},
        {PFILE_ERR_TELL, "PFILE_ERR_TELL"},
        {PFILE_ERR_NOT_OPEN, "PFILE_ERR_NOT_OPEN"},
        {PFILE_ERR_ALREADY_OPEN, "PFILE_ERR_ALREADY_OPEN"},
        {PFILE_ERR_ACCESS, "PFILE_ERR_ACCESS"},
        {PFILE_ERR_DISPOSITION, "PFILE_ERR_DISPOSITION"},
        {PFILE_ERR_NOT_FOUND, "PFILE_ERR_NOT_FOUND (no such file)"},
        {PFILE_ERR_EXISTS, "PFILE_ERR_EXISTS"},
        {PFILE_ERR_FLUSH, "PFILE_ERR_FLUSH"},
        {PFILE_ERR_EOF, "PFILE_ERR_EOF"},
        {PFILE_ERR_TOO_LARGE, "PFILE_ERR_TOO_LARGE"},
        {PFILE_ERR_NEGATIVE_SIZE, "PFILE_ERR_NEGATIVE_SIZE"},
        {PFILE_ERR_RESIZE, "PFILE_ERR_RESIZE"},
        {PFILE_ERR_BAD_HEADER, "PFILE_ERR_BAD_HEADER"},
        {PFILE_ERR_BAD_TRAILER, "PFILE_ERR_BAD_TRAILER"},
        {PFILE_ERR_BAD_BLOCK, "PFILE_ERR_BAD_BLOCK"},
        {PFILE_ERR_BAD_VERSION, "PFILE_ERR_BAD_VERSION"},
        {PFILE_ERR_DECODE, "PFILE_ERR_DECODE"},
        {PFILE_ERR_ENCODE, "PFILE_ERR_ENCODE"},
    };
    // A status missing from the table falls through to its number, so a new code still gives a
    // usable text.
    for (const auto& entry : kNames) {
        if (entry.status == status)
            return entry.name;
    }
    return Format("PFileStatus %d", status);
}

}  // namespace qlq::trace
