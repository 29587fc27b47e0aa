// qlqtrace: reads the library's encrypted trace files for support, and writes such files.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "trace/trace_config.h"
#include "foundation/block_codec.h"
#include "foundation/crypto_file.h"
#include "foundation/crypto_keys.h"
#include "foundation/format.h"
#include "foundation/platform/file_system.h"
#include "foundation/platform/system_error.h"
#include "foundation/strings.h"
#include "foundation/time_text.h"
#include "trace/trace_reader.h"

namespace qlq::trace {
namespace {

// For show and follow this also covers a file that a crash cut short; kExitUsage is kept for
// command lines that cannot be carried out.
constexpr int kExitOk = 0;
constexpr int kExitProblem = 1;
constexpr int kExitUsage = 2;

const char kUsage[] =
    "usage:\n"
    "  qlqtrace show FILE...          print the lines of trace files (any version, any block method)\n"
    "  qlqtrace follow [--interval MS] FILE\n"
    "                                 print new lines as a running application writes them\n"
    "  qlqtrace info [--blocks] FILE  header, blocks, methods and trailer; what is wrong with the file\n"
    "  qlqtrace pack [--version 1|2] [--method N] [--block-per-line] INPUT OUTPUT\n"
    "                                 write INPUT (\"-\" for standard input) as a trace file\n"
    "  qlqtrace --version             the program's version\n"
    "\n"
    "The keys are taken like the library takes them: OVJ2534_DEBUGKEY (32 hex digits) and\n"
    "OVJ2534_DEBUGXOR (40 hex digits) from the environment, else from OVJ2534DLL_DEBUG.ini in the\n"
    "temporary directory, else the built-in defaults.\n";

// Returns the exit code so that a caller can report a bad command line and leave in one statement.
// With a null problem only the usage text is printed.
int Usage(const char* problem) {
    if (problem)
        std::fprintf(stderr, "qlqtrace: %s\n", problem);
    std::fputs(kUsage, stderr);
    return kExitUsage;
}

// A folder where a trace file belongs (the temporary directory, say) is named as what it is rather
// than read as a file of absurd size.
bool IsDirectoryNamed(const std::string& file) {
    // The error_code overload does not throw. A path that is missing or cannot be examined counts
    // as no directory here and is left to the code that opens the file.
    std::error_code error;
    if (!std::filesystem::is_directory(std::filesystem::u8path(file), error))
        return false;
    std::fprintf(stderr,
                 "qlqtrace: %s is a directory, not a trace file (the library writes OVJ2534DLL_NNN.tr)\n",
                 file.c_str());
    return true;
}

// The keys as the library finds them, with its checks on the ini file: one that anyone could have
// planted (a FIFO, someone else's file) is not read.
CryptoKeys LoadKeys() {
    const CryptoKeySettings settings = ReadTraceSettings().keys;
    // Errors in the settings are only reported: the run goes on with whatever keys the settings
    // hold.
    for (const std::string& error : settings.errors) std::fprintf(stderr, "qlqtrace: %s\n", error.c_str());
    return settings.keys;
}

// The lines carry bytes from the device: they reach the terminal with its control characters
// escaped, so that a trace cannot move the cursor, retitle the window or worse.
void PrintPlain(const BlockRecord&, const std::vector<uint8_t>& plain) {
    // Static, so that one object escapes the whole output; anything it carries from one call to
    // the next lasts across blocks and files.
    static TerminalText text;
    const std::string shown = text.Escape(plain.data(), plain.size());
    if (!shown.empty()) {
        std::fwrite(shown.data(), 1, shown.size(), stdout);
        // Flushed per block so that follow shows new lines at once even through a pipe, and so
        // that lines keep their place relative to the notes on stderr.
        std::fflush(stdout);
    }
}

// A crash leaves a file that is read up to its last whole block; that is worth a note, not a failure.
int ReportProblems(const ReadSummary& summary) {
    // Problems are printed even when the result is kExitOk, so a file cut by a crash still gets
    // its note.
    for (const std::string& problem : summary.problems)
        std::fprintf(stderr, "qlqtrace: %s: %s\n", summary.file.c_str(), problem.c_str());
    // Both conditions are needed: a file without a trailer whose blocks all decoded passes, but
    // with one failed block it does not count as merely cut short. An inconsistent or damaged
    // ending is not excused either.
    const bool cutByCrash =
        (summary.ending == Ending::kNoTrailer || summary.ending == Ending::kTruncatedBlock) &&
        summary.blocksFailed == 0;
    return summary.Clean() || cutByCrash ? kExitOk : kExitProblem;
}

// Prints the files in the order given, with the keys loaded once for all of them. A directory or a
// bad file does not stop the run: the remaining files are still shown, and the result stays
// kExitProblem whatever comes after.
int Show(const std::vector<std::string>& files) {
    if (files.empty())
        return Usage("show needs at least one file");
    const CryptoKeys keys = LoadKeys();
    int result = kExitOk;
    for (const std::string& file : files) {
        // The heading appears only with several files, so the output for one file is nothing but
        // its lines. It is flushed because notes go to stderr, which could otherwise overtake it.
        if (files.size() > 1) {
            std::printf("==> %s <==\n", file.c_str());
            std::fflush(stdout);
        }
        if (IsDirectoryNamed(file)) {
            result = kExitProblem;
            continue;
        }
        const ReadSummary summary = ReadTraceFile(file, keys, PrintPlain);
        if (ReportProblems(summary) != kExitOk)
            result = kExitProblem;
    }
    return result;
}

// Reads the arguments, then blocks in FollowTraceFile while PrintPlain writes each block that
// arrives. Usage errors are found before any key or file is read.
int Follow(const std::vector<std::string>& args) {
    uint32_t intervalMs = 200;
    std::string file;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--interval" && i + 1 < args.size()) {
            bool failed = false;
            intervalMs = ParseUInt32(args[++i], 10, &failed);
            // Zero is refused because the wait between two looks at the file would vanish and the
            // loop would spin.
            if (failed || intervalMs == 0)
                return Usage("--interval needs a number of milliseconds");
        } else if (file.empty()) {
            file = args[i];
        } else {
            return Usage("follow takes one file");
        }
    }
    if (file.empty())
        return Usage("follow needs a file");
    if (IsDirectoryNamed(file))
        return kExitProblem;
    // The callback sleeps for the interval and returns true every time, so it never ends the
    // following itself; that is left to FollowTraceFile or to the user stopping the program.
    const ReadSummary summary = FollowTraceFile(file, LoadKeys(), PrintPlain, [intervalMs] {
        SleepMs(intervalMs);
        return true;
    });
    // Sent to stderr so that stdout holds nothing but trace lines and can be redirected.
    if (summary.ending == Ending::kComplete)
        std::fprintf(stderr, "qlqtrace: %s: the writer closed the trace file\n", file.c_str());
    return ReportProblems(summary);
}

// There is no default case, so a compiler that warns about unhandled enumerators points here when
// Ending grows. The last return serves only a value outside the enumeration.
const char* EndingText(Ending ending) {
    switch (ending) {
        case Ending::kComplete:
            return "complete: the trailer agrees with the blocks";
        case Ending::kInconsistent:
            return "trailer present but it disagrees with the blocks";
        case Ending::kNoTrailer:
            return "no trailer: the writer never closed the file (crash, or still running)";
        case Ending::kTruncatedBlock:
            return "cut short inside its last block (crash or copied while being written)";
        case Ending::kDamaged:
            return "damaged";
    }
    return "";
}

// Gathers its figures in the callback while ReadTraceFile goes through the blocks, and prints the
// summary afterwards; with --blocks the list therefore comes before the "file:" line. The exit
// code follows Clean() alone, without the allowance for crashes that ReportProblems makes.
int Info(const std::vector<std::string>& args) {
    bool listBlocks = false;
    std::string file;
    for (const std::string& arg : args) {
        if (arg == "--blocks") {
            listBlocks = true;
        } else if (file.empty()) {
            file = arg;
        } else {
            return Usage("info takes one file");
        }
    }
    if (file.empty())
        return Usage("info needs a file");
    if (IsDirectoryNamed(file))
        return kExitProblem;
    // Blocks per method. The map is ordered, so methods are listed by rising number: blocks with
    // methods 5, 2 and 5 give one line for 2 with "1 block", then one for 5 with "2 blocks".
    std::map<uint32_t, uint32_t> methods;
    uint64_t encodedBytes = 0;
    uint32_t largest = 0;
    const ReadSummary summary =
        ReadTraceFile(file, LoadKeys(), [&](const BlockRecord& record, const std::vector<uint8_t>&) {
            // Counted before looking at record.decoded, so blocks that could not be decoded are
            // part of the method counts and of encodedBytes too.
            ++methods[record.info.method];
            encodedBytes += record.info.encodedLength;
            if (record.info.plainLength > largest)
                largest = record.info.plainLength;
            if (listBlocks)
                std::printf("block %u at offset %llu: method %u (%s), plain %u, encoded %u%s\n",
                            record.info.index, static_cast<unsigned long long>(record.offset),
                            record.info.method, BlockCodec::MethodDescription(record.info.method),
                            record.info.plainLength, record.info.encodedLength,
                            record.decoded ? "" : ", NOT DECODABLE");
        });

    std::printf("file:    %s (%llu bytes)\n", file.c_str(),
                static_cast<unsigned long long>(summary.fileBytes));
    // Without a readable header the figures on blocks and trailer mean nothing and are left out;
    // the state and the problems below are printed in either case.
    if (summary.version == 0) {
        std::printf("header:  unreadable\n");
    } else {
        std::printf("header:  \"HBXF\", format version %d\n", summary.version);
        std::printf("blocks:  %u read, %u not decodable, %llu plain bytes, %llu encoded bytes, largest %u\n",
                    summary.blocksRead, summary.blocksFailed,
                    static_cast<unsigned long long>(summary.plainBytes),
                    static_cast<unsigned long long>(encodedBytes), largest);
        for (const auto& [method, count] : methods)
            std::printf("method:  %u (%s): %u block%s\n", method, BlockCodec::MethodDescription(method),
                        count, count == 1 ? "" : "s");
        if (summary.hasTrailer) {
            std::printf("trailer: \"HBXZ\", %u block%s, %llu plain bytes%s\n", summary.trailerBlocks,
                        summary.trailerBlocks == 1 ? "" : "s",
                        static_cast<unsigned long long>(summary.trailerTotal),
                        summary.version == 1 ? " (total from the header)" : "");
        } else {
            std::printf("trailer: missing\n");
        }
    }
    std::printf("state:   %s\n", EndingText(summary.ending));
    for (const std::string& problem : summary.problems) std::printf("problem: %s\n", problem.c_str());
    return summary.Clean() ? kExitOk : kExitProblem;
}

// Copies the input into a new trace file. The input is opened before the output, so a wrong input
// name leaves an existing output file untouched. From then on status carries the first failure of
// Open, Write, Flush or Close to the single report at the end.
int Pack(const std::vector<std::string>& args) {
    int version = 2;
    uint32_t method = kDefaultBlockMethod;
    bool blockPerLine = false;
    std::vector<std::string> files;
    for (size_t i = 0; i < args.size(); ++i) {
        bool failed = false;
        if (args[i] == "--version" && i + 1 < args.size()) {
            version = int(ParseUInt32(args[++i], 10, &failed));
            if (failed || (version != 1 && version != 2))
                return Usage("--version is 1 or 2");
        } else if (args[i] == "--method" && i + 1 < args.size()) {
            method = ParseUInt32(args[++i], 10, &failed);
            if (failed || !BlockCodec::IsKnownMethod(method))
                return Usage("--method must be one of 0-3, 5-10, 100-104");
        } else if (args[i] == "--block-per-line") {
            blockPerLine = true;
        } else {
            // Whatever is not a known option lands here, a mistyped one included; the count check
            // below then turns it down, as "--metod 5 in out" gives four names instead of two.
            files.push_back(args[i]);
        }
    }
    if (files.size() != 2)
        return Usage("pack needs INPUT and OUTPUT");

    // Opened as binary so that line ends reach the trace file unchanged.
    std::FILE* input = files[0] == "-" ? stdin : platform::OpenStdioFile(files[0], "rb");
    if (!input) {
        const std::string line = Format("qlqtrace: cannot open %s\n", files[0].c_str());
        std::fputs(platform::WithSystemErrorText(line, platform::LastFileError()).c_str(), stderr);
        return kExitProblem;
    }
    const CryptoKeys keys = LoadKeys();
    PFileCryptoV1 v1(keys);
    PFileCrypto v2(keys);
    // Both writers are built but only the chosen one is opened. The reference to PFileCryptoV1
    // lets the rest of the function work the same for either version, which relies on PFileCrypto
    // deriving from it.
    PFileCryptoV1& output = version == 1 ? v1 : v2;
    PFileStatus status = output.Open(files[1], PFILE_ACCESS_WRITE, PFILE_CREATE_ALWAYS, method);
    std::vector<char> buffer(65536);
    // Leaves the loop on a failed write or when nothing more is read. The latter may be the end of
    // the input or a read error, which ferror tells apart below.
    while (status == PFILE_OK) {
        const size_t n =
            blockPerLine
                ? (std::fgets(buffer.data(), int(buffer.size()), input) ? std::strlen(buffer.data()) : 0)
                : std::fread(buffer.data(), 1, buffer.size(), input);
        if (n == 0)
            break;
        uint32_t written = 0;
        status = output.Write(buffer.data(), uint32_t(n), &written);
        // Only a piece ending in a newline is flushed, so the pieces of a long line are not
        // flushed apart. A last line without a newline is left to Close. The index is valid
        // because n is at least 1 here.
        if (status == PFILE_OK && blockPerLine && buffer[n - 1] == '\n')
            status = output.Flush();
    }
    // Asked before fclose, after which the stream may no longer be used.
    const bool readError = std::ferror(input) != 0;
    if (input != stdin)
        std::fclose(input);
    // The result of Close counts as well, so a failure that shows only on closing is still
    // reported. After an earlier failure it is not called, which keeps the first status for the
    // message.
    if (status == PFILE_OK)
        status = output.Close();
    if (status != PFILE_OK || readError) {
        const std::string line = Format("qlqtrace: writing %s failed: %s\n", files[1].c_str(),
                                        readError ? "cannot read the input" : StatusName(status).c_str());
        // For a read error 0 is passed, because the system error held by output would describe the
        // wrong file.
        std::fputs(platform::WithSystemErrorText(line, readError ? 0 : output.SystemError()).c_str(), stderr);
        return kExitProblem;
    }
    return kExitOk;
}

}  // namespace
}  // namespace qlq::trace

int main(int argc, char** argv) {
    using namespace qlq::trace;
    if (argc < 2)
        return Usage(nullptr);
    const std::string command = argv[1];
    // The argc check above makes argv + 2 a valid start; with a command alone the list is empty
    // and each command decides whether that is enough.
    const std::vector<std::string> args(argv + 2, argv + argc);
    if (command == "show")
        return Show(args);
    if (command == "follow")
        return Follow(args);
    if (command == "info")
        return Info(args);
    if (command == "pack")
        return Pack(args);
    // Help that was asked for goes to stdout and succeeds, unlike Usage, which writes the same
    // text to stderr and returns 2.
    if (command == "-h" || command == "--help" || command == "help") {
        std::fputs(kUsage, stdout);
        return kExitOk;
    }
    if (command == "--version") {
        std::printf("qlqtrace %s\n", QLQ_PRODUCT_VERSION);
        return kExitOk;
    }
    return Usage("unknown command");
}
