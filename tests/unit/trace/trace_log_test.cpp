// The trace log: line format, the file it writes, numbering, "CRASH" flushing and when it writes
// nothing.
#include "api/trace_log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "api/exclusive_file.h"
#include "dataport/data_port.h"
#include "dataport/data_port_log.h"
#include "foundation/trace_sink.h"
#include "trace_files.h"

#if !defined(_WIN32)
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace qlq {
namespace {

using test::Messages;
using test::ReadTrace;
using test::TempDir;
using ::testing::ElementsAre;

// Milliseconds: 13:05:09 is 47109 seconds, so 47109042 with the fraction, plus 20000 whole days of
// 86400000 each. The days must drop out of the stamp. The sum is far beyond 32 bits, hence the ull
// factors.
constexpr uint64_t kAt13_05_09_042 = ((13 * 60 + 5) * 60 + 9) * 1000ull + 42 + 20000ull * 86400000ull;

TEST(TraceLine, StampAndLineEnds) {
    struct Case {
        const char* message;
        const char* line;
    };
    // At most three line ends are taken off the end of a message, then exactly one newline is
    // added. Four newlines thus leave one of their own plus the added one. A carriage return
    // inside the text stays, and an empty message still gives a stamped line.
    const Case cases[] = {
        {"abc", "[13:05:09.042] abc\n"},           {"abc\r\n", "[13:05:09.042] abc\n"},
        {"abc\n\n", "[13:05:09.042] abc\n"},       {"abc\r\n\r\n\r\n", "[13:05:09.042] abc\n"},
        {"abc\n\n\n\n", "[13:05:09.042] abc\n\n"},  // only three line ends are dropped
        {"abc\n\r", "[13:05:09.042] abc\n"},        // a carriage return alone is dropped too
        {"a\rb", "[13:05:09.042] a\rb\n"},         {"", "[13:05:09.042] \n"},
    };
    for (const Case& c : cases) EXPECT_EQ(FormatTraceLine(kAt13_05_09_042, c.message), c.line) << c.message;
    EXPECT_EQ(FormatTraceLine(0, "x"), "[00:00:00.000] x\n");
}

TEST(TraceLog, WritesLinesIntoTheNumberedFileAfterTheTakenOnes) {
    TempDir temp;
    temp.Write("OVJ2534DLL_000.tr", "someone else's");
    // An empty file counts as taken too: the number is chosen by whether the name exists, not by
    // what is in it, so the log has to end up at 002.
    temp.Write("OVJ2534DLL_001.tr", "");
    TraceLog log;
    EXPECT_FALSE(log.WriteLine("before open"));
    std::string path;
    ASSERT_TRUE(log.OpenNumbered(temp.dir(), &path));
    // The path is the directory string with the file name put straight behind it, so the caller
    // must pass the directory with its trailing separator.
    EXPECT_EQ(path, temp.dir() + "OVJ2534DLL_002.tr");
    EXPECT_TRUE(log.WriteLine("first\r\n"));
    EXPECT_TRUE(log.Write("second %u [%s]", 7u, "x"));
    EXPECT_TRUE(log.IsOpen());
    log.Close();
    EXPECT_FALSE(log.Write("after close"));

    const test::TraceText trace = ReadTrace(path);
    EXPECT_EQ(trace.ending, trace::Ending::kComplete);
    EXPECT_THAT(Messages(trace.text), ElementsAre("first", "second 7 [x]"));
    // Reads the first taken file again to make sure that the search for a free number did not
    // alter it.
    std::ifstream taken(temp.file("OVJ2534DLL_000.tr"));
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(taken), {}), "someone else's");
}

// While a file is open, another open of either kind is refused and the current file goes on taking
// lines. New keys are refused too; a file is read back with one set of keys from start to end.
TEST(TraceLog, AnOpenFileStaysInUse) {
    TempDir temp;
    TraceLog log;
    ASSERT_TRUE(log.Open(temp.file("named.tr")));
    EXPECT_FALSE(log.Open(temp.file("other.tr")));
    EXPECT_FALSE(log.OpenNumbered(temp.dir()));
    EXPECT_FALSE(log.SetKeys(DefaultCryptoKeys()));
    log.WriteLine("kept");
    log.Close();
    // Only named.tr may be there: the refused opens must not leave an empty other.tr or a numbered
    // file behind.
    EXPECT_THAT(temp.Names(), ElementsAre("named.tr"));
    EXPECT_THAT(Messages(ReadTrace(temp.file("named.tr")).text), ElementsAre("kept"));
}

TEST(TraceLog, ANamedFileReplacesWhatIsThere) {
    TempDir temp;
    // The old content is not a trace, so the new line can only be read back if the open discards
    // it instead of appending.
    temp.Write("named.tr", std::string(300, 'x'));
    TraceLog log;
    ASSERT_TRUE(log.Open(temp.file("named.tr")));
    log.WriteLine("new");
    log.Close();
    EXPECT_THAT(Messages(ReadTrace(temp.file("named.tr")).text), ElementsAre("new"));
}

TEST(TraceLog, FailsSilentlyWhenTheFileCannotBeCreated) {
    TempDir temp;
    TraceLog log;
    // Missing directories are not created. The numbered open must also give up here and return,
    // since no number can succeed in a directory that does not exist.
    EXPECT_FALSE(log.Open(temp.file("missing/dir/x.tr")));
    EXPECT_FALSE(log.OpenNumbered(temp.file("missing") + "/"));
    EXPECT_FALSE(log.IsOpen());
    EXPECT_FALSE(log.WriteLine("dropped"));
}

TEST(TraceLog, CrashModeLeavesEveryLineOnDiskWithoutAClose) {
    TempDir temp;
    TraceLog buffered;
    ASSERT_TRUE(buffered.Open(temp.file("buffered.tr")));
    buffered.WriteLine("held in the block buffer");
    // The log is still open while its file is read. The single line has not filled a block, so
    // there is no whole block for the reader to return.
    EXPECT_EQ(ReadTrace(temp.file("buffered.tr")).text, "");

    TraceLog crash;
    // Set before the open, so the very first line is already written through.
    crash.SetFlushEachLine();
    ASSERT_TRUE(crash.Open(temp.file("crash.tr")));
    crash.WriteLine("one");
    crash.WriteLine("two");
    const test::TraceText trace = ReadTrace(temp.file("crash.tr"));
    // Both lines are readable, yet the ending is kNoTrailer, because the trailer is only written
    // by Close and this log is still open. A closed file reads as kComplete.
    EXPECT_EQ(trace.ending, trace::Ending::kNoTrailer);
    EXPECT_THAT(Messages(trace.text), ElementsAre("one", "two"));
}

// Lines from several threads, enough for the writer thread to take many batches: every line is in
// the file once, each thread's lines in the order it wrote them.
constexpr int kWriters = 4;
constexpr int kLinesPerWriter = 3000;

// `inCalls`: each thread writes its lines in calls of a few lines each, kept as format and
// arguments until the queue is written.
void WriteNumberedLines(TraceLog& log, bool inCalls = false) {
    constexpr int kLinesPerCall = 7;
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w)
        writers.emplace_back([&log, w, inCalls] {
            for (int i = 0; i < kLinesPerWriter;) {
                std::unique_ptr<TraceCallLines> call =
                    inCalls ? std::make_unique<TraceCallLines>(log) : nullptr;
                for (int end = i + kLinesPerCall; i < end && i < kLinesPerWriter; ++i)
                    log.Write("writer %d line %05d with some padding to fill the blocks sooner", w, i);
            }
        });
    for (auto& writer : writers) writer.join();
}

// `last`, when given, is the one line after them all.
void ExpectEveryLineInOrder(const std::string& text, const char* last = nullptr) {
    std::vector<std::string> messages = Messages(text);
    if (last) {
        ASSERT_FALSE(messages.empty());
        EXPECT_EQ(messages.back(), last);
        messages.pop_back();
    }
    std::vector<int> next(kWriters, 0);
    for (const std::string& message : messages) {
        int w = -1, i = -1;
        ASSERT_EQ(sscanf(message.c_str(), "writer %d line %d", &w, &i), 2) << message;
        ASSERT_TRUE(w >= 0 && w < kWriters) << message;
        ASSERT_EQ(i, next[size_t(w)]) << message;
        ++next[size_t(w)];
    }
    EXPECT_EQ(next, std::vector<int>(kWriters, kLinesPerWriter));
}

TEST(TraceLog, LinesOfSeveralThreadsKeepTheirOrderAndACloseFromAnotherThreadWritesTheQueue) {
    for (const bool inCalls : {false, true}) {
        SCOPED_TRACE(inCalls);
        TempDir temp;
        TraceLog log;
        ASSERT_TRUE(log.Open(temp.file("threads.tr")));
        WriteNumberedLines(log, inCalls);
        log.WriteLine("last");
        std::thread closer([&log] { EXPECT_TRUE(log.Close()); });
        closer.join();
        EXPECT_FALSE(log.WriteLine("after the close"));
        const test::TraceText trace = ReadTrace(temp.file("threads.tr"));
        EXPECT_EQ(trace.ending, trace::Ending::kComplete);
        ExpectEveryLineInOrder(trace.text, "last");
    }
}

TEST(TraceLog, CrashModeLinesOfSeveralThreadsAreOnDiskWhenTheCallsReturn) {
    TempDir temp;
    TraceLog log;
    log.SetFlushEachLine();
    ASSERT_TRUE(log.Open(temp.file("crash.tr")));
    WriteNumberedLines(log);
    const test::TraceText trace = ReadTrace(temp.file("crash.tr"));
    EXPECT_EQ(trace.ending, trace::Ending::kNoTrailer);
    ExpectEveryLineInOrder(trace.text);
}

// The end of the process closes with TryClose while the writer thread may still have lines queued:
// they, the last line and the trailer are all written.
TEST(TraceLog, TryCloseWritesWhatIsQueued) {
    for (const bool inCalls : {false, true}) {
        SCOPED_TRACE(inCalls);
        TempDir temp;
        TraceLog log;
        ASSERT_TRUE(log.Open(temp.file("end.tr")));
        WriteNumberedLines(log, inCalls);
        EXPECT_TRUE(log.TryWriteLine("DllMain(DLL_PROCESS_DETACH)"));
        // The writer thread, alive here unlike at the end of the process, may hold the stream for a
        // batch.
        while (!log.TryClose()) std::this_thread::yield();
        EXPECT_FALSE(log.IsOpen());
        const test::TraceText trace = ReadTrace(temp.file("end.tr"));
        EXPECT_EQ(trace.ending, trace::Ending::kComplete);
        ExpectEveryLineInOrder(trace.text, "DllMain(DLL_PROCESS_DETACH)");
    }
}

TEST(TraceLog, FilesAreWrittenWithTheKeysSet) {
    TempDir temp;
    CryptoKeys keys = DefaultCryptoKeys();
    keys.ideaKey[0] ^= 0x5A;
    keys.xorStart[3] ^= 0xA5;
    TraceLog log;
    ASSERT_TRUE(log.SetKeys(keys));
    ASSERT_TRUE(log.Open(temp.file("keyed.tr")));
    log.WriteLine("secret line");
    log.Close();
    EXPECT_THAT(Messages(ReadTrace(temp.file("keyed.tr"), keys).text), ElementsAre("secret line"));
    EXPECT_EQ(ReadTrace(temp.file("keyed.tr")).text.find("secret line"), std::string::npos);
}

#if !defined(_WIN32)
// The end of a file that cannot be written (here the file size limit stands in for a full disk)
// fails the close, and the log is closed all the same: the next file opens, with new keys.
TEST(TraceLog, AFailedCloseStillLetsTheNextFileOpenWithNewKeys) {
    TempDir temp;
    TraceLog log;
    ASSERT_TRUE(log.Open(temp.file("full.tr")));
    std::string noise;
    for (uint32_t i = 0, x = 12345; i < 4000; ++i)
        noise.push_back(static_cast<char>(x = x * 1103515245 + 12345));
    log.WriteLine(noise);
    rlimit previous{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &previous), 0);
    rlimit small = previous;
    small.rlim_cur = 512;
    void (*previousHandler)(int) = signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool closed = log.Close();
    setrlimit(RLIMIT_FSIZE, &previous);
    signal(SIGXFSZ, previousHandler);
    EXPECT_FALSE(closed);
    EXPECT_FALSE(log.IsOpen());

    CryptoKeys keys = DefaultCryptoKeys();
    keys.ideaKey[1] ^= 0x33;
    EXPECT_TRUE(log.SetKeys(keys));
    ASSERT_TRUE(log.Open(temp.file("next.tr")));
    log.WriteLine("after the failure");
    EXPECT_TRUE(log.Close());
    EXPECT_THAT(Messages(ReadTrace(temp.file("next.tr"), keys).text), ElementsAre("after the failure"));
}
#endif

TEST(TraceLog, CallbackWritesOneLine) {
    TempDir temp;
    TraceLog log;
    ASSERT_TRUE(log.Open(temp.file("cb.tr")));
    // The first argument is the user pointer and must be the TraceLog itself. The newline a device
    // sends is dropped like that of any other message.
    TraceLog::Callback(&log, "from a device\n");
    log.Close();
    EXPECT_THAT(Messages(ReadTrace(temp.file("cb.tr")).text), ElementsAre("from a device"));
}

void WriteFromAnotherThread(TraceLog& log, const char* line) {
    std::thread other([&log, line] { log.WriteLine(line); });
    other.join();
}

TEST(TraceCallLines, ACallsLinesGoToTheLogTogetherWhenItEnds) {
    TempDir temp;
    TraceLog log;
    ASSERT_TRUE(log.Open(temp.file("call.tr")));
    {
        const TraceCallLines call(log);
        log.WriteLine("ENTER");
        WriteFromAnotherThread(log, "another thread");
        log.Write("inside %d", 1);
        {
            const TraceCallLines inner(log);  // a call inside the call gathers into the outer one
            log.WriteLine("inner");
        }
        WriteFromAnotherThread(log, "another thread again");
        log.WriteLine("EXIT");
    }
    log.WriteLine("after the call");
    log.Close();
    EXPECT_THAT(Messages(ReadTrace(temp.file("call.tr")).text),
                ElementsAre("another thread", "another thread again", "ENTER", "inside 1", "inner", "EXIT",
                            "after the call"));
}

TEST(TraceCallLines, CrashModeWritesEachLineOfACallAtOnce) {
    TempDir temp;
    TraceLog crash;
    crash.SetFlushEachLine();
    ASSERT_TRUE(crash.Open(temp.file("crash.tr")));
    const TraceCallLines crashCall(crash);
    crash.WriteLine("on disk before the call ends");
    crash.Write("formatted %s too", "on disk");
    EXPECT_THAT(Messages(ReadTrace(temp.file("crash.tr")).text),
                ElementsAre("on disk before the call ends", "formatted on disk too"));

    // Switched on during a call: what the call gathered goes out first.
    TraceLog switched;
    ASSERT_TRUE(switched.Open(temp.file("switched.tr")));
    const TraceCallLines switchedCall(switched);
    switched.WriteLine("gathered");
    switched.SetFlushEachLine();
    switched.WriteLine("at once");
    EXPECT_THAT(Messages(ReadTrace(temp.file("switched.tr")).text), ElementsAre("gathered", "at once"));
}

TEST(TraceCallLines, ACloseInsideTheCallKeepsItsLines) {
    TempDir temp;
    TraceLog log;
    ASSERT_TRUE(log.Open(temp.file("close.tr")));
    const TraceCallLines call(log);
    log.WriteLine("before the close");
    EXPECT_TRUE(log.Close());
    EXPECT_FALSE(log.WriteLine("after the close"));
    const test::TraceText trace = ReadTrace(temp.file("close.tr"));
    EXPECT_EQ(trace.ending, trace::Ending::kComplete);
    EXPECT_THAT(Messages(trace.text), ElementsAre("before the close"));
}

// Another thread's close does not wait for a call that is gathering (it may sit in a long read), and
// the lines that call wrote while the log was open are in the file before its trailer.
TEST(TraceCallLines, AnotherThreadsCloseKeepsTheLinesOfACallGathering) {
    TempDir temp;
    TraceLog log;
    ASSERT_TRUE(log.Open(temp.file("closed.tr")));
    std::mutex mutex;
    std::condition_variable changed;
    bool gathered = false;
    bool closed = false;
    bool writtenAfterClose = true;
    std::thread caller([&] {
        const TraceCallLines call(log);
        log.WriteLine("ENTER");
        log.Write("gathered %d", 2);
        std::unique_lock<std::mutex> lock(mutex);
        gathered = true;
        changed.notify_all();
        changed.wait(lock, [&] { return closed; });
        writtenAfterClose = log.WriteLine("after the close");
    });
    {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return gathered; });
    }
    // A call that began later and ended before the close (on the heap, so that a close that still
    // looked at it would be caught).
    std::thread([&] {
        auto other = std::make_unique<TraceCallLines>(log);
        log.WriteLine("another call");
    }).join();
    EXPECT_TRUE(log.Close());
    {
        const std::lock_guard<std::mutex> lock(mutex);
        closed = true;
        changed.notify_all();
    }
    caller.join();
    EXPECT_FALSE(writtenAfterClose);
    const test::TraceText trace = ReadTrace(temp.file("closed.tr"));
    EXPECT_EQ(trace.ending, trace::Ending::kComplete);
    EXPECT_THAT(Messages(trace.text), ElementsAre("another call", "ENTER", "gathered 2"));
}

// Many threads' calls keep lines as format and arguments while another thread switches the trace
// off and on into new files: every line a call was told was written is in exactly one file, whole,
// and each thread's lines read in the order it wrote them across the files.
TEST(TraceCallLines, CallsRacingACloseAndReopenKeepEveryAcceptedLineInOrder) {
    constexpr int kThreads = 64;
    constexpr int kFiles = 6;
    TempDir temp;
    TraceLog log;
    ASSERT_TRUE(log.Open(temp.file("000.tr")));
    std::atomic<int> running{kThreads};
    std::atomic<size_t> accepted{0};
    std::vector<std::thread> callers;
    for (int t = 0; t < kThreads; ++t)
        callers.emplace_back([&log, &running, &accepted, t] {
            for (int i = 0; i < 400;) {
                const TraceCallLines call(log);
                char text[] = "a copy the caller overwrites";
                for (const int end = i + 5; i < end; ++i) {
                    if (log.Write("thread %d line %d %s", t, i, text))
                        ++accepted;
                    std::memset(text, 'X', sizeof text - 1);
                }
            }
            --running;
        });
    for (int f = 1; f < kFiles || running > 0; ++f) {
        EXPECT_TRUE(log.Close());
        ASSERT_TRUE(log.Open(temp.file(Format("%03d.tr", f))));
    }
    for (std::thread& caller : callers) caller.join();
    log.Close();
    std::vector<int> next(kThreads, 0);
    size_t read = 0;
    for (const std::string& name : temp.Names()) {
        const test::TraceText trace = ReadTrace(temp.file(name));
        EXPECT_EQ(trace.ending, trace::Ending::kComplete) << name;
        for (const std::string& message : Messages(trace.text)) {
            int t = -1, i = -1;
            char copy[64] = {};
            ASSERT_EQ(sscanf(message.c_str(), "thread %d line %d %63[^\n]", &t, &i, copy), 3) << message;
            ASSERT_TRUE(t >= 0 && t < kThreads) << message;
            EXPECT_GE(i, next[size_t(t)]) << name << ": " << message;
            EXPECT_EQ(std::string(copy), i % 5 == 0 ? "a copy the caller overwrites" : std::string(28, 'X'))
                << message;
            next[size_t(t)] = i + 1;
            ++read;
        }
    }
    EXPECT_GT(read, 0u);
    EXPECT_EQ(read, accepted.load());
}

// A call that writes more than its buffer holds hands the lines over as the buffer fills, in order,
// so another thread's line lands after them and before the call's rest; a line longer than the
// whole buffer keeps its place too.
TEST(TraceCallLines, ALongCallHandsItsLinesOverAsItsBufferFills) {
    TempDir temp;
    TraceLog log;
    ASSERT_TRUE(log.Open(temp.file("long.tr")));
    const std::string padding(1000, 'x');
    constexpr int kLines = 100;
    {
        const TraceCallLines call(log);
        for (int i = 0; i < kLines; ++i) log.Write("line %03d %s", i, padding.c_str());
        WriteFromAnotherThread(log, "another thread");
        log.WriteLine(std::string(20000, 'y'));
        log.WriteLine("last");
    }
    log.Close();
    std::vector<std::string> messages = Messages(ReadTrace(temp.file("long.tr")).text);
    const auto other = std::find(messages.begin(), messages.end(), "another thread");
    ASSERT_NE(other, messages.end());
    EXPECT_GT(other - messages.begin(), 0);
    EXPECT_LT(other - messages.begin(), kLines);
    messages.erase(other);
    ASSERT_EQ(messages.size(), size_t(kLines + 2));
    EXPECT_EQ(messages[kLines], std::string(20000, 'y'));
    EXPECT_EQ(messages[kLines + 1], "last");
    for (int i = 0; i < kLines; ++i)
        EXPECT_EQ(messages[size_t(i)], Format("line %03d %s", i, padding.c_str()));
}

// What a call keeps as format and arguments reads in the file as the same line formatted at once
// would: its text, its line ends dropped as the line's path drops them (the data port log's all its
// line feeds first), and a stamp of its own time, in order with the lines around it.
TEST(TraceCallLines, KeptLinesReadAsLinesFormattedAtOnce) {
    struct Case {
        const char* format;
        const char* text;
    };
    const Case cases[] = {
        {"plain %s", "words"},
        {"ends %s", "in a line feed\n"},
        {"ends %s", "in two\r\n\r\n"},
        {"ends %s", "in many\n\n\n\n\n"},
        {"%s", ""},
        {"%s", "\r\n"},
        {"[%-12.4s|%8s] %c%%", "truncated"},
    };
    std::vector<std::string> atOnce, kept;
    for (const bool inCall : {false, true}) {
        TempDir temp;
        TraceLog log;
        ASSERT_TRUE(log.Open(temp.file("same.tr")));
        SetDataPortLogCallback(&TraceLog::Callback, &log);
        const PTraceSink sink{&TraceLog::Callback, &log, 0};
        {
            std::unique_ptr<TraceCallLines> call = inCall ? std::make_unique<TraceCallLines>(log) : nullptr;
            for (const Case& c : cases) {
                log.Write(c.format, c.text, c.text, 'z');
                sink.Write(c.format, c.text, c.text, 'y');
                DataPortLog(c.format, c.text, c.text, 'x');
                log.WriteLine(c.text);
            }
            // Dumps on one line and on several, of bytes printable and not.
            const uint8_t bytes[40] = {0x00, 0x41, 0x7F, 0x80, 0xFF, 0x0A, 0x20, 0x7E};
            for (const uint32_t length : {0u, 1u, 8u, 32u, 33u, 40u})
                DumpDataPortBuffer("tcp://127.0.0.1:1302", length % 2 ? "RECV" : "SENT", bytes, length);
        }
        SetDataPortLogCallback(nullptr, nullptr);
        log.Close();
        const std::string text = ReadTrace(temp.file("same.tr")).text;
        std::vector<std::string> lines = Messages(text);
        (inCall ? kept : atOnce) = lines;
        // Every line is stamped (the feeds left inside a text start lines of their own), and the
        // stamps never go back.
        std::string last;
        size_t stamped = 0;
        for (size_t start = 0; start < text.size(); start = text.find('\n', start) + 1) {
            const std::string stamp = text.substr(start, kTraceStampSize);
            if (stamp.size() < kTraceStampSize || stamp[0] != '[')
                continue;
            EXPECT_TRUE(stamp[3] == ':' && stamp[6] == ':' && stamp[9] == '.' && stamp.substr(13) == "] ")
                << stamp;
            EXPECT_LE(last, stamp);
            last = stamp;
            ++stamped;
        }
        EXPECT_GE(stamped, 4 * std::size(cases) + 6);
    }
    ASSERT_GE(atOnce.size(), 4 * std::size(cases));
    EXPECT_EQ(kept, atOnce);
}

// Around the buffer's size, a kept line and a text line each fit it exactly, are handed over
// whole, or (beyond it) are formatted and queued at once, in their place.
TEST(TraceCallLines, LinesAroundTheBuffersSizeKeepTheirPlaceAndText) {
    TempDir temp;
    TraceLog log;
    ASSERT_TRUE(log.Open(temp.file("edge.tr")));
    std::vector<std::string> expected;
    {
        const TraceCallLines call(log);
        for (size_t n = 8100; n <= 8200; ++n) {
            const std::string text(n, char('a' + n % 26));
            log.Write("%u", unsigned(n));
            log.Write("%s", text.c_str());
            log.WriteLine(text);
            expected.insert(expected.end(), {std::to_string(n), text, text});
        }
        const std::string longer(20000, 'L');
        log.Write("<%s>", longer.c_str());
        expected.push_back("<" + longer + ">");
    }
    log.Close();
    EXPECT_EQ(Messages(ReadTrace(temp.file("edge.tr")).text), expected);
}

TEST(ExclusiveFile, NeverOpensWhatExists) {
    TempDir temp;
    temp.Write("there", "kept");
    PFileExclusive file;
    // Only creating a new file for writing is accepted. An existing name, another disposition and
    // read access each have an error of their own. The two refused calls for "new" must not create
    // it, or the create that follows would fail with PFILE_ERR_EXISTS.
    EXPECT_EQ(file.Open(temp.file("there"), PFILE_ACCESS_WRITE, PFILE_CREATE_NEW), PFILE_ERR_EXISTS);
    EXPECT_EQ(file.Open(temp.file("new"), PFILE_ACCESS_WRITE, PFILE_CREATE_ALWAYS), PFILE_ERR_DISPOSITION);
    EXPECT_EQ(file.Open(temp.file("new"), PFILE_ACCESS_READ, PFILE_CREATE_NEW), PFILE_ERR_ACCESS);
    ASSERT_EQ(file.Open(temp.file("new"), PFILE_ACCESS_WRITE, PFILE_CREATE_NEW), PFILE_OK);
    EXPECT_EQ(file.WriteText("data"), PFILE_OK);
    // The file was opened for writing only, so even a read of zero bytes is refused.
    EXPECT_EQ(file.Read(nullptr, 0, nullptr), PFILE_ERR_ACCESS);
    EXPECT_EQ(file.Close(), PFILE_OK);
    std::ifstream in(temp.file("new"));
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "data");
}

#if !defined(_WIN32)
TEST(ExclusiveFile, PlantedSymlinkIsSkippedAndItsTargetNotCreated) {
    TempDir temp;
    // The link points to a file that does not exist. An ordinary create would follow it and make
    // "victim"; here the link itself has to count as a taken name, which moves the log on to 001.
    ASSERT_EQ(symlink(temp.file("victim").c_str(), temp.file("OVJ2534DLL_000.tr").c_str()), 0);
    TraceLog log;
    std::string path;
    ASSERT_TRUE(log.OpenNumbered(temp.dir(), &path));
    EXPECT_EQ(path, temp.dir() + "OVJ2534DLL_001.tr");
    log.Close();
    EXPECT_THAT(temp.Names(), ElementsAre("OVJ2534DLL_000.tr", "OVJ2534DLL_001.tr"));

    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    // The mask removes the file type bits and leaves the permissions: read and write for the
    // owner, nothing for group and others.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}
#endif

}  // namespace
}  // namespace qlq
