#include "commands/obd_watch.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include "commands/command_support.h"
#include "obd_answers.h"
#include "obd_pids.h"
#include "platform/process.h"
#include "session.h"

namespace qlq::app {
namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kMaxIntervalMs = 3600000;
constexpr size_t kMinColumnWidth = 12;
constexpr auto kWaitSlice = std::chrono::milliseconds(50);

// One value on the screen: a PID of one ECU.
struct Column {
    uint8_t pid;
    EcuId ecu;
    std::string title;  // "7E8 Engine speed"
};

std::string PidText(uint8_t pid) {
    char text[8];
    std::snprintf(text, sizeof text, "%02X", pid);
    return text;
}

// "7E8: 04 05 0C; 7E9: 0D", for the message that a PID is supported nowhere.
std::string SupportText(const std::map<EcuId, std::vector<uint8_t>>& supported) {
    std::string text;
    for (const auto& [ecu, pids] : supported) text += (text.empty() ? "" : "; ") + ecu + ": " + PidList(pids);
    return text.empty() ? "no ECU lists any PID" : text;
}

std::string CsvField(const std::string& text) {
    if (text.find_first_of(",\"\n") == std::string::npos)
        return text;
    std::string quoted = "\"";
    for (char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return quoted + "\"";
}

// The value without the unit that the column's heading names.
std::string CsvValue(uint8_t pid, const std::string& value) {
    const std::string unit = PidUnit(pid);
    if (!unit.empty() && value.size() > unit.size() + 1 &&
        value.compare(value.size() - unit.size() - 1, std::string::npos, " " + unit) == 0)
        return value.substr(0, value.size() - unit.size() - 1);
    return value;
}

std::vector<Column> Columns(ObdLink& link, const std::vector<uint8_t>& pids) {
    const std::map<EcuId, std::vector<uint8_t>> supported = SupportedPids(link);
    std::vector<Column> columns;
    for (uint8_t pid : pids) {
        const std::set<EcuId> ecus = Supporting(supported, pid);
        if (ecus.empty())
            throw SessionError("no ECU supports PID " + PidText(pid) + " (" + PidName(pid) +
                               "); the supported PIDs are " + SupportText(supported));
        for (const EcuId& ecu : ecus) columns.push_back({pid, ecu, ecu + " " + PidName(pid)});
    }
    return columns;
}

void PrintRow(const std::string& first, const std::vector<Column>& columns,
              const std::vector<std::string>& cells) {
    std::string row = first;
    for (size_t i = 0; i < columns.size(); ++i) {
        const size_t width = std::max(kMinColumnWidth, columns[i].title.size());
        row += "  " + std::string(width > cells[i].size() ? width - cells[i].size() : 0, ' ') + cells[i];
    }
    std::printf("%s\n", row.c_str());
    std::fflush(stdout);
}

// One reading of every column; false when Ctrl+C came before it was whole.
bool Read(ObdLink& link, const std::vector<uint8_t>& pids, const std::vector<Column>& columns,
          std::vector<std::string>& cells) {
    for (uint8_t pid : pids) {
        if (InterruptRequested())
            return false;
        std::set<EcuId> asked;
        for (const Column& c : columns)
            if (c.pid == pid)
                asked.insert(c.ecu);
        const std::vector<uint8_t> request{0x01, pid};
        const Answers answers = link.Ask(request, asked);
        for (size_t i = 0; i < columns.size(); ++i) {
            if (columns[i].pid != pid)
                continue;
            const std::vector<uint8_t>* a = Positive(answers, columns[i].ecu, request, 3);
            cells[i] = a ? PidValue(pid, std::vector<uint8_t>(a->begin() + 2, a->end()))
                         : Failure(answers, columns[i].ecu);
        }
    }
    return !InterruptRequested();
}

}  // namespace

WatchOptions ParseWatchOptions(const std::vector<std::string>& pidWords, const Arguments& args) {
    WatchOptions options;
    if (pidWords.empty())
        throw UsageError("obd watch needs the PIDs to watch (hex, such as 0C 0D)");
    for (const std::string& word : pidWords) {
        const uint8_t pid = static_cast<uint8_t>(ParseHex(word, "PID", 0xFF));
        if (pid % 0x20 == 0)
            throw UsageError("PID " + PidText(pid) + " is a support bitmap, not a value to watch");
        if (std::find(options.pids.begin(), options.pids.end(), pid) == options.pids.end())
            options.pids.push_back(pid);
    }
    if (const auto interval = args.Option("interval"))
        options.intervalMs = ParseUnsigned(*interval, "--interval", kMaxIntervalMs);
    return options;
}

void WatchPids(ObdLink& link, const WatchOptions& options, std::ostream* csv) {
    const std::vector<Column> columns = Columns(link, options.pids);
    std::fprintf(stderr, "Watching every %u ms; Ctrl+C stops.\n", options.intervalMs);
    std::vector<std::string> titles;
    for (const Column& c : columns) titles.push_back(c.title);
    PrintRow("  time (s)", columns, titles);
    if (csv) {
        *csv << "time_s";
        for (const Column& c : columns) {
            const std::string unit = PidUnit(c.pid);
            *csv << ',' << CsvField(c.title + (unit.empty() ? "" : " (" + unit + ")"));
        }
        *csv << '\n' << std::flush;
    }
    const Clock::time_point start = Clock::now();
    std::vector<std::string> cells(columns.size());
    unsigned long long readings = 0;
    for (;;) {
        const Clock::time_point began = Clock::now();
        if (!Read(link, options.pids, columns, cells))
            break;
        char time[32];
        std::snprintf(time, sizeof time, "%10.3f", std::chrono::duration<double>(began - start).count());
        PrintRow(time, columns, cells);
        if (csv) {
            std::snprintf(time, sizeof time, "%.3f", std::chrono::duration<double>(began - start).count());
            *csv << time;
            for (size_t i = 0; i < columns.size(); ++i)
                *csv << ',' << CsvField(CsvValue(columns[i].pid, cells[i]));
            *csv << '\n' << std::flush;
            if (!*csv)
                throw SessionError("cannot write the --csv file");
        }
        ++readings;
        const Clock::time_point next = began + std::chrono::milliseconds(options.intervalMs);
        while (!InterruptRequested() && Clock::now() < next)
            std::this_thread::sleep_for(std::min<Clock::duration>(kWaitSlice, next - Clock::now()));
        if (InterruptRequested())
            break;
    }
    std::fprintf(stderr, "%llu reading%s (interrupted).\n", readings, readings == 1 ? "" : "s");
}

}  // namespace qlq::app
