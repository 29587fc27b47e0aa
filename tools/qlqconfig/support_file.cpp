/*
 * Gathers what support needs into one zip built in memory, then writes it to disk.
 * StandardSupportInput collects paths and texts without opening the trace or settings files;
 * WriteSupportFile has SupportArchive read those files and pack them, and only then opens the
 * output. A file that cannot be read becomes a note instead of ending the run. Settings and
 * environment text pass through WithoutSecrets before they reach the archive, while trace bytes go
 * in as read.
 */
#include "support_file.h"

#include <algorithm>
#include <cstdio>
#include <new>
#include <utility>

#include "foundation/platform/file_system.h"
#include "foundation/platform/system_error.h"
#include "foundation/time_text.h"
#include "settings_file.h"
#include "trace_choice.h"

namespace qlq::config {
namespace {

// Call this directly after the failing call, because it reads the last recorded error and a later
// file operation could replace it.
std::string SystemReason() {
    return platform::SystemErrorText(platform::LastFileError());
}

constexpr const char* kEnvironmentNames[] = {"OVJ2534_DEBUG",    "OVJ2534_DEBUGFILE", "OVJ2534_DEBUGFLAGS",
                                             "OVJ2534_DEBUGKEY", "OVJ2534_DEBUGXOR",  "OVJ2534_DEVICE"};

}  // namespace

// Each variable is written like an ini line, so WithoutSecrets can find the key names in it. The
// result is never empty: with nothing set it says so in a sentence.
std::string SupportEnvironmentText() {
    std::string text;
    for (const char* name : kEnvironmentNames)
        if (const std::optional<std::string> value = GetEnvironment(name))
            text += std::string(name) + "=" + *value + "\n";
    // The same redaction as the ini files': the variables have the keys' names.
    return text.empty() ? "No OVJ2534_* variable is set.\n" : WithoutSecrets(text);
}

// The order of traceFiles matters: SupportArchive spends its byte budget from the front. The file
// named by OVJ2534_DEBUGFILE is appended last, and only when it exists and is not listed already.
// SameFile makes that check rather than a string comparison, since another spelling of one path
// would pack the same trace twice.
SupportInput StandardSupportInput(const std::string& deviceText, const std::string& programText,
                                  const std::vector<std::pair<std::string, std::string>>& extraSettings) {
    SupportInput input;
    input.traceFiles = ListTraceFiles(TraceFolder());
    if (const std::optional<std::string> named = GetEnvironment("OVJ2534_DEBUGFILE"))
        if (!named->empty() && FileExists(*named) &&
            std::none_of(input.traceFiles.begin(), input.traceFiles.end(),
                         [&](const std::string& listed) { return SameFile(listed, *named); }))
            input.traceFiles.push_back(*named);
    input.deviceText = deviceText;
    input.programText = programText;
    input.settingsFiles = {{"settings/OVJ2534DLL_DEBUG.ini", TraceIniFile()},
                           {"settings/qlq432.ini", UserSettingsFile()}};
    input.settingsFiles.insert(input.settingsFiles.end(), extraSettings.begin(), extraSettings.end());
    input.environmentText = SupportEnvironmentText();
    return input;
}

// Both separators count, so "C:\logs/a.tr" gives "a.tr". A path without a separator comes back
// whole, and one that ends in a separator gives "".
std::string FileNameOf(const std::string& path) {
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Keeps at most maxBytes and sets *cut only when the file really holds more. With maxBytes 100000
// and a file of 150000 bytes, the first chunk adds 65536, the second finds room for 34464, keeps
// that much and sets *cut. When the file cannot be opened, *bytes and *cut stay as the caller left
// them; after a read error *bytes may hold the part read so far.
bool ReadFileBytes(const std::string& path, uint64_t maxBytes, std::vector<uint8_t>* bytes, bool* cut,
                   std::string* error) {
    std::FILE* file = platform::OpenStdioFile(path, "rb");
    if (!file) {
        *error = SystemReason();
        return false;
    }
    bytes->clear();
    *cut = false;
    uint8_t chunk[65536];
    for (;;) {
        const size_t n = std::fread(chunk, 1, sizeof chunk, file);
        // Cannot wrap below zero, because the insert below never takes more than the room left. A
        // file of exactly maxBytes reaches room 0, reads nothing more and is not marked as cut.
        const uint64_t room = maxBytes - bytes->size();
        bytes->insert(bytes->end(), chunk, chunk + (n < room ? n : room));
        if (n > room) {
            *cut = true;
            break;
        }
        // A short read means either the end of the file or an error; ferror after the loop tells
        // them apart.
        if (n < sizeof chunk)
            break;
    }
    const bool failed = std::ferror(file) != 0;
    // Noted before fclose, which can set an error of its own and hide the reason for the failed
    // read.
    if (failed)
        platform::NoteStreamFailure();
    std::fclose(file);
    if (failed)
        *error = SystemReason();
    return !failed;
}

bool WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes, std::string* error) {
    std::FILE* file = platform::OpenStdioFile(path, "wb");
    if (!file) {
        *error = SystemReason();
        return false;
    }
    // The whole buffer is written as one item, so a result of 1 means every byte was accepted. An
    // empty vector skips the call, since fwrite returns 0 for a size of zero and that would look
    // like a failure.
    bool ok = bytes.empty() || std::fwrite(bytes.data(), bytes.size(), 1, file) == 1;
    // fflush and fclose stand to the left of "&& ok" so that they run even after an earlier
    // failure. Buffered data may reach the disk only here, so a full disk can show up this late.
    ok = std::fflush(file) == 0 && ok;
    if (!ok)
        platform::NoteStreamFailure();
    ok = std::fclose(file) == 0 && ok;
    if (!ok)
        *error = SystemReason();
    return ok;
}

namespace {

// `name`, or "name (2).ext" and on when a file of that name is in the archive already: two traces
// of one name are two members an unzip keeps apart.
std::string UnusedName(const ZipWriter& zip, const std::string& name) {
    // Only a dot after the last '/' starts an extension. When "traces/a.tr" is taken, the next
    // names tried are "traces/a (2).tr" and "traces/a (3).tr".
    const size_t dot = name.rfind('.');
    const size_t stem = dot == std::string::npos || dot < name.rfind('/') ? name.size() : dot;
    std::string unused = name;
    for (int n = 2; zip.Contains(unused); ++n)
        unused = name.substr(0, stem) + " (" + std::to_string(n) + ")" + name.substr(stem);
    return unused;
}

// The support file's archive, with what was left out noted in `result`.
std::vector<uint8_t> SupportArchive(const SupportInput& input, const ZipTime& now, SupportResult& result) {
    ZipWriter zip;
    const auto add = [&](const std::string& name, const uint8_t* data, size_t size) {
        if (!zip.Add(name, data, size, now))
            result.notes.push_back(name + " left out: the support file would outgrow the zip format");
    };
    const auto addText = [&](const std::string& name, const std::string& text) {
        add(name, reinterpret_cast<const uint8_t*>(text.data()), text.size());
    };
    addText("device.txt", input.deviceText);
    addText("program.txt", input.programText);
    addText("environment.txt", input.environmentText);
    for (const auto& [name, path] : input.settingsFiles) {
        std::vector<uint8_t> bytes;
        bool cut = false;
        std::string error;
        // A settings file is read up to 1 MiB. One that is absent or unreadable leaves a note with
        // the system's reason, and the loop goes on.
        if (!ReadFileBytes(path, 1 << 20, &bytes, &cut, &error)) {
            result.notes.push_back(path + " not included: " + error);
            continue;
        }
        addText(name, WithoutSecrets(std::string(bytes.begin(), bytes.end())));
    }
    uint64_t traceBytes = 0;
    for (const std::string& path : input.traceFiles) {
        // traceBytes never passes maxTraceBytes, because each read is limited to this room. With a
        // budget of 256 MiB, a first trace of 200 MiB leaves 56 MiB: a second one of 100 MiB is
        // cut to that, and a third gets only a note.
        const uint64_t room = input.maxTraceBytes - traceBytes;
        if (room == 0) {
            result.notes.push_back(path + " not included: the support file holds " +
                                   std::to_string(input.maxTraceBytes) +
                                   " bytes of traces, the newest first");
            continue;
        }
        const uint64_t limit = room < kMaxSupportTraceBytes ? room : kMaxSupportTraceBytes;
        std::vector<uint8_t> bytes;
        bool cut = false;
        std::string error;
        if (!ReadFileBytes(path, limit, &bytes, &cut, &error)) {
            result.notes.push_back(path + " not included: " + error);
            continue;
        }
        traceBytes += bytes.size();
        if (cut)
            result.notes.push_back(path + " included up to its first " + std::to_string(limit) + " bytes");
        // The add lambda returns nothing, so the change in the zip's file count shows whether the
        // trace was accepted.
        const size_t before = zip.fileCount();
        add(UnusedName(zip, "traces/" + FileNameOf(path)), bytes.data(), bytes.size());
        result.traceFiles += zip.fileCount() - before;
    }
    if (result.traceFiles == 0)
        result.notes.push_back("no trace file included: switch the trace on and repeat what failed first");
    // Must come after every other member, so that notes.txt lists all that was left out before it.
    std::string notes;
    for (const std::string& note : result.notes) notes += note + "\n";
    addText("notes.txt", notes);
    return std::move(zip).Finish();
}

}  // namespace

SupportResult WriteSupportFile(const std::string& zipPath, const SupportInput& input, const ZipTime& now) {
    SupportResult result;
    std::vector<uint8_t> archive;
    // The archive is complete before the output is opened, so running out of memory here leaves an
    // existing file at zipPath untouched.
    try {
        archive = SupportArchive(input, now, result);
    } catch (const std::bad_alloc&) {
        result.problem = "Not enough memory to build " + zipPath;
        return result;
    }
    std::string error;
    if (!WriteFileBytes(zipPath, archive, &error)) {
        result.problem = "Cannot write " + zipPath + ": " + error;
        return result;
    }
    result.written = true;
    return result;
}

}  // namespace qlq::config
