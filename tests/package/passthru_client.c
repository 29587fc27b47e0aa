/*
 * A J2534 application of the Linux ~/.passthru convention, written from the outside: its own
 * declarations of the API, no header of the library.
 *
 *   passthru_client [--lib LIBRARY] PORT
 *
 * Without --lib it reads the .json files of $HOME/.passthru as the convention's readers do (NAME, VENDOR and
 * FUNCTION_LIB required strings, a leading "~/" expanded; the protocol keys booleans, missing =
 * false) and loads the FUNCTION_LIB of the first descriptor whose CAN is true. Then, against the
 * device at PORT: open, version, READ_VBATT, connect CAN, SET_CONFIG/GET_CONFIG (LOOPBACK,
 * DATA_RATE), a pass filter, a write of three frames and their loopback echoes, an ISO 15765 VIN
 * request answered by the ECU, disconnect, close. Every output variable is followed by a guard word
 * that must survive each call. Exit status 0 when all of it works.
 *
 * Built with CLIENT_NATIVE_INTEGERS every J2534 integer is the platform's `unsigned long` (the
 * libqlq432.so form); otherwise uint32_t, as the convention's libraries are called.
 */
#include <dirent.h>
#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#if defined(CLIENT_NATIVE_INTEGERS)
/* Loads a J2534 library at run time and takes it through a CAN and an ISO 15765 session. main gets
   the library's path from --lib or FindLibrary, and Load must fill the global api before any other
   call is made. Call and Fail report each problem and count it in the global failures, from which
   main derives the exit status, so the run goes on after most errors. Both sessions receive
   through Read, which reuses one static buffer. The integer type chosen here must have the width
   that the loaded library uses. */
typedef unsigned long J2534Integer;
typedef long J2534Status;
#else
typedef uint32_t J2534Integer;
typedef int32_t J2534Status;
#endif

/* The value fits in 32 bits, so it is the same for both integer widths. A library that writes 8
   bytes into a 4-byte output variable runs into the guard behind it, and CheckGuard sees the
   change. */
#define GUARD ((J2534Integer)0x5AA5C33Cu)
#define CAN_PROTOCOL 5
#define ISO15765_PROTOCOL 6
#define LOOPBACK_PARAMETER 3
#define DATA_RATE_PARAMETER 1
#define GET_CONFIG_ID 1
#define SET_CONFIG_ID 2
#define READ_VBATT_ID 3
#define PASS_FILTER_TYPE 1
#define FLOW_CONTROL_FILTER_TYPE 3
#define TX_MSG_TYPE_BIT 1
#define START_OF_MESSAGE_BIT 2
#define TX_INDICATION_BIT 8
#define FRAME_PAD_FLAG 0x40

/* The library reads and writes this struct directly, so the order and width of the fields must
   match its own. Six integers precede the data: 24 + 4128 = 4152 bytes with 32-bit integers, 48 +
   4128 = 4176 with 64-bit ones. */
typedef struct {
    J2534Integer ProtocolID, RxStatus, TxFlags, Timestamp, DataSize, ExtraDataIndex;
    unsigned char Data[4128];
} Message;
typedef struct {
    J2534Integer Parameter, Value;
} Config;
typedef struct {
    J2534Integer NumOfParams;
    Config* ConfigPtr;
} ConfigList;

/* An output variable and the guard word right behind it (same type: no padding between them). */
typedef struct {
    J2534Integer value, guard;
} Guarded;

typedef struct {
    J2534Status (*Open)(void*, J2534Integer*);
    J2534Status (*Close)(J2534Integer);
    J2534Status (*Connect)(J2534Integer, J2534Integer, J2534Integer, J2534Integer, J2534Integer*);
    J2534Status (*Disconnect)(J2534Integer);
    J2534Status (*ReadMsgs)(J2534Integer, Message*, J2534Integer*, J2534Integer);
    J2534Status (*WriteMsgs)(J2534Integer, Message*, J2534Integer*, J2534Integer);
    J2534Status (*StartMsgFilter)(J2534Integer, J2534Integer, Message*, Message*, Message*, J2534Integer*);
    J2534Status (*ReadVersion)(J2534Integer, char*, char*, char*);
    J2534Status (*GetLastError)(char*);
    J2534Status (*Ioctl)(J2534Integer, J2534Integer, void*, void*);
} Api;

static Api api;
static int failures;

static void Fail(const char* what) {
    fprintf(stderr, "FAILED: %s\n", what);
    ++failures;
}

/* Returns 1 on success and 0 on failure, so that a caller can stop where later calls depend on
   this one, as after a failed connect. The error text is fetched at once, before another call can
   replace it. */
static int Call(const char* what, J2534Status status) {
    char text[80] = {0};
    if (status == 0)
        return 1;
    api.GetLastError(text);
    fprintf(stderr, "FAILED: %s returned %ld: %s\n", what, (long)status, text);
    ++failures;
    return 0;
}

static void CheckGuard(const char* what, J2534Integer guard) {
    if (guard != GUARD)
        Fail(what);
}

/* ---- the descriptor files, read the way the convention's readers read them */

/* The value of "key" in a flat JSON object: a string (unescaped \" and \\ only, which is all a
 * descriptor's values hold) or the words true / false. 1 when found, with the text in out. */
static int JsonMember(const char* json, const char* key, char* out, size_t size) {
    char quoted[64];
    const char* at = json;
    /* The quotes are part of the search text, so a search for CAN does not stop at a longer key
       that begins with CAN. */
    snprintf(quoted, sizeof quoted, "\"%s\"", key);
    while ((at = strstr(at, quoted)) != NULL) {
        const char* p = at + strlen(quoted);
        size_t n = 0;
        while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r') ++p;
        /* Without a colon the hit is a value that equals the key, and the search goes on behind
           it: in {"NAME": "VENDOR", "VENDOR": "x"} the first "VENDOR" is followed by a comma. */
        if (*p++ != ':') {
            at = p;
            continue;
        }
        while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r') ++p;
        if (*p == '"') {
            /* A backslash is dropped and the character behind it kept. The bound n + 1 < size
               leaves room for the terminator and cuts a longer value short. */
            for (++p; *p && *p != '"' && n + 1 < size; ++p) out[n++] = (*p == '\\' && p[1]) ? *++p : *p;
        } else {
            while (*p >= 'a' && *p <= 'z' && n + 1 < size) out[n++] = *p++;
        }
        out[n] = 0;
        return 1;
    }
    return 0;
}

/* Takes the entries in the order readdir gives them, which is not sorted, so with several suitable
   descriptors the choice depends on the directory. Files that cannot be opened or lack a required
   key are skipped. The library buffer may have been written even when the result is 0. */
static int FindLibrary(char* library, size_t size) {
    const char* home = getenv("HOME");
    char folder[2048], path[4096], json[65536], value[2048], name[256];
    DIR* dir;
    struct dirent* entry;
    int found = 0;
    if (!home)
        return 0;
    snprintf(folder, sizeof folder, "%s/.passthru", home);
    if (!(dir = opendir(folder)))
        return 0;
    while (!found && (entry = readdir(dir)) != NULL) {
        size_t length = strlen(entry->d_name), got;
        FILE* file;
        /* The shortest name with something before the suffix has six characters, such as a.json.
           The length test comes first because length - 5 would wrap around for shorter names. */
        if (length < 6 || strcmp(entry->d_name + length - 5, ".json") != 0)
            continue;
        snprintf(path, sizeof path, "%s/%s", folder, entry->d_name);
        if (!(file = fopen(path, "r")))
            continue;
        /* One byte is held back for the terminator that JsonMember's string functions need. */
        got = fread(json, 1, sizeof json - 1, file);
        fclose(file);
        json[got] = 0;
        /* VENDOR is only checked for presence. FUNCTION_LIB must be read last, because it
           overwrites the same buffer and is used below. */
        if (!JsonMember(json, "NAME", name, sizeof name) ||
            !JsonMember(json, "VENDOR", value, sizeof value) ||
            !JsonMember(json, "FUNCTION_LIB", value, sizeof value))
            continue;
        if (strncmp(value, "~/", 2) == 0)
            snprintf(library, size, "%s/%s", home, value + 2);
        else
            snprintf(library, size, "%s", value);
        /* The file is closed, so path is free to hold the word. A missing CAN key leaves found at
           0, and the loop goes on to the next file. */
        found = JsonMember(json, "CAN", path, sizeof path) && strcmp(path, "true") == 0;
        if (found)
            printf("driver %s: %s\n", name, library);
    }
    closedir(dir);
    return found;
}

static int Load(const char* library) {
    /* RTLD_NOW resolves the library's symbols here, so an unresolved one is a load error and does
       not surface in the middle of a session. */
    void* module = dlopen(library, RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        fprintf(stderr, "cannot load %s: %s\n", library, dlerror());
        return 0;
    }
/* The pointer is stored through a void* because ISO C defines no conversion from an object pointer
   to a function pointer. */
#define BIND(member, name) *(void**)&api.member = dlsym(module, name)
    BIND(Open, "PassThruOpen");
    BIND(Close, "PassThruClose");
    BIND(Connect, "PassThruConnect");
    BIND(Disconnect, "PassThruDisconnect");
    BIND(ReadMsgs, "PassThruReadMsgs");
    BIND(WriteMsgs, "PassThruWriteMsgs");
    BIND(StartMsgFilter, "PassThruStartMsgFilter");
    BIND(ReadVersion, "PassThruReadVersion");
    BIND(GetLastError, "PassThruGetLastError");
    BIND(Ioctl, "PassThruIoctl");
#undef BIND
    return api.Open && api.Close && api.Connect && api.Disconnect && api.ReadMsgs && api.WriteMsgs &&
           api.StartMsgFilter && api.ReadVersion && api.GetLastError && api.Ioctl;
}

/* ---- the session */

static Message Frame(J2534Integer protocol, J2534Integer id, const unsigned char* bytes, size_t count) {
    Message m;
    memset(&m, 0, sizeof m);
    m.ProtocolID = protocol;
    /* The first four data bytes hold the CAN ID, high byte first: 0x7E0 becomes 00 00 07 E0. */
    m.Data[0] = (unsigned char)(id >> 24);
    m.Data[1] = (unsigned char)(id >> 16);
    m.Data[2] = (unsigned char)(id >> 8);
    m.Data[3] = (unsigned char)id;
    /* Filter messages carry only the ID and pass NULL, which memcpy must not be given even for
       zero bytes. */
    if (count)
        memcpy(m.Data + 4, bytes, count);
    m.DataSize = (J2534Integer)(4 + count);
    return m;
}

/* Each Read overwrites this buffer, so pointers into it hold only until the next one. The guard
   lies behind the eighth message, and both sessions ask for eight. */
static struct {
    Message messages[8];
    J2534Integer guard;
} received;

/* Reads what arrives within about a second into `received`; the count read. */
static J2534Integer Read(J2534Integer channel, J2534Integer wanted) {
    Guarded count;
    count.value = wanted;
    count.guard = GUARD;
    received.guard = GUARD;
    /* The status is left unchecked, because a read that times out with fewer messages than wanted
       reports an error although some have arrived. The count decides. */
    api.ReadMsgs(channel, received.messages, &count.value, 1000);
    CheckGuard("the guard after NumMsgs of PassThruReadMsgs", count.guard);
    CheckGuard("the guard after the messages of PassThruReadMsgs", received.guard);
    return count.value <= wanted ? count.value : 0;
}

static void CanSession(J2534Integer device) {
    static const unsigned char payload[3][3] = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}};
    Guarded channel = {0, GUARD}, filter = {0, GUARD}, count = {3, GUARD};
    struct {
        Config entries[2];
        J2534Integer guard;
    } config = {{{LOOPBACK_PARAMETER, 1}, {DATA_RATE_PARAMETER, 500000}}, GUARD};
    ConfigList list = {2, config.entries};
    Message mask = Frame(CAN_PROTOCOL, 0x7FF, NULL, 0), pattern = Frame(CAN_PROTOCOL, 0x123, NULL, 0);
    Message frames[3];
    J2534Integer echoes = 0, got, i, tries;

    if (!Call("PassThruConnect(CAN)", api.Connect(device, CAN_PROTOCOL, 0, 500000, &channel.value)))
        return;
    CheckGuard("the guard after the channel of PassThruConnect", channel.guard);
    Call("SET_CONFIG", api.Ioctl(channel.value, SET_CONFIG_ID, &list, NULL));
    /* Cleared because both calls share this array: otherwise the values left from SET_CONFIG would
       pass the check below even if GET_CONFIG wrote nothing. */
    config.entries[0].Value = config.entries[1].Value = 0;
    Call("GET_CONFIG", api.Ioctl(channel.value, GET_CONFIG_ID, &list, NULL));
    CheckGuard("the guard after the SCONFIG array of GET_CONFIG", config.guard);
    if (config.entries[0].Value != 1 || config.entries[1].Value != 500000)
        Fail("GET_CONFIG gives back LOOPBACK 1 and DATA_RATE 500000");
    Call("PassThruStartMsgFilter(PASS)",
         api.StartMsgFilter(channel.value, PASS_FILTER_TYPE, &mask, &pattern, NULL, &filter.value));
    CheckGuard("the guard after the filter of PassThruStartMsgFilter", filter.guard);

    for (i = 0; i < 3; ++i) frames[i] = Frame(CAN_PROTOCOL, 0x123, payload[i], 3);
    Call("PassThruWriteMsgs(3 frames)", api.WriteMsgs(channel.value, frames, &count.value, 1000));
    CheckGuard("the guard after NumMsgs of PassThruWriteMsgs", count.guard);
    if (count.value != 3)
        Fail("PassThruWriteMsgs wrote 3 frames");
    for (tries = 0; tries < 5 && echoes < 3; ++tries) {
        got = Read(channel.value, 8);
        for (i = 0; i < got; ++i) {
            const Message* m = &received.messages[i];
            /* Four ID bytes and three payload bytes make the 7. Each echo is compared with the
               payload next in turn, so frames out of order are not all counted. After the third,
               index 2 is used again to stay inside the array; another 7, 8, 9 in the same read
               raises the count to 4, and the check for 3 fails. */
            if ((m->RxStatus & TX_MSG_TYPE_BIT) && m->DataSize == 7 && m->Data[3] == 0x23 &&
                memcmp(m->Data + 4, payload[echoes < 3 ? echoes : 2], 3) == 0)
                ++echoes;
        }
    }
    printf("CAN: %lu loopback echoes\n", (unsigned long)echoes);
    if (echoes != 3)
        Fail("the three frames come back as loopback echoes, in order");
    Call("PassThruDisconnect(CAN)", api.Disconnect(channel.value));
}

static void Iso15765Session(J2534Integer device) {
    static const unsigned char vinRequest[] = {0x09, 0x02};
    Guarded channel = {0, GUARD}, filter = {0, GUARD}, count = {1, GUARD};
    /* All ID bits are compared, so the pattern admits 0x7E8 alone, and flow control goes out under
       0x7E0. A VIN answer is too long for one CAN frame, so the ECU needs that flow control to
       send the rest. */
    Message mask = Frame(ISO15765_PROTOCOL, 0xFFFFFFFF, NULL, 0);
    Message pattern = Frame(ISO15765_PROTOCOL, 0x7E8, NULL, 0),
            flow = Frame(ISO15765_PROTOCOL, 0x7E0, NULL, 0);
    Message request = Frame(ISO15765_PROTOCOL, 0x7E0, vinRequest, sizeof vinRequest);
    char vin[32] = {0};
    J2534Integer got, i, tries;

    if (!Call("PassThruConnect(ISO15765)", api.Connect(device, ISO15765_PROTOCOL, 0, 500000, &channel.value)))
        return;
    Call("PassThruStartMsgFilter(FLOW_CONTROL)",
         api.StartMsgFilter(channel.value, FLOW_CONTROL_FILTER_TYPE, &mask, &pattern, &flow, &filter.value));
    CheckGuard("the guard after the flow control filter's ID", filter.guard);
    request.TxFlags = FRAME_PAD_FLAG;
    Call("PassThruWriteMsgs(09 02)", api.WriteMsgs(channel.value, &request, &count.value, 1000));
    for (tries = 0; tries < 5 && !vin[0]; ++tries) {
        got = Read(channel.value, 8);
        for (i = 0; i < got; ++i) {
            const Message* m = &received.messages[i];
            /* Echoes and indications are passed over. The answer has 4 ID bytes, 49 02 and one
               more byte before the text: a 17-character VIN gives a DataSize of 24, and 24 - 7 =
               17 bytes are copied. The largest size let through is 38, which copies 31 bytes and
               leaves the final zero of vin in place. */
            if (!(m->RxStatus & (TX_MSG_TYPE_BIT | START_OF_MESSAGE_BIT | TX_INDICATION_BIT)) &&
                m->DataSize > 7 && m->DataSize < 4 + 3 + sizeof vin && m->Data[4] == 0x49 &&
                m->Data[5] == 0x02)
                memcpy(vin, m->Data + 7, m->DataSize - 7);
        }
    }
    printf("ISO 15765: VIN %s\n", vin);
    if (!vin[0])
        Fail("the ECU answers the VIN request");
    Call("PassThruDisconnect(ISO15765)", api.Disconnect(channel.value));
}

int main(int argc, char** argv) {
    char library[4096];
    Guarded device = {0, GUARD}, voltage = {0, GUARD};
    /* 80 is a multiple of both 4 and 8, so the guard follows the text without padding for either
       integer width. */
    struct {
        char text[80];
        J2534Integer guard;
    } firmware = {{0}, GUARD}, dll = {{0}, GUARD}, apiVersion = {{0}, GUARD};
    const char* port;

    if (argc == 4 && strcmp(argv[1], "--lib") == 0)
        snprintf(library, sizeof library, "%s", argv[2]);
    else if (argc != 2 || !FindLibrary(library, sizeof library)) {
        fprintf(stderr,
                "usage: passthru_client [--lib LIBRARY] PORT (no usable ~/.passthru descriptor found)\n");
        return 2;
    }
    port = argv[argc - 1];
    if (!Load(library))
        return 1;
    /* Nothing below can work without a device, so a failed open ends the run; later failures are
       counted and the remaining steps still run. */
    if (!Call("PassThruOpen", api.Open((void*)port, &device.value)))
        return 1;
    CheckGuard("the guard after the device of PassThruOpen", device.guard);
    if (Call("PassThruReadVersion", api.ReadVersion(device.value, firmware.text, dll.text, apiVersion.text)))
        printf("firmware %s, library %s, API %s\n", firmware.text, dll.text, apiVersion.text);
    CheckGuard("the guard after the firmware version", firmware.guard);
    CheckGuard("the guard after the library version", dll.guard);
    CheckGuard("the guard after the API version", apiVersion.guard);
    Call("READ_VBATT", api.Ioctl(device.value, READ_VBATT_ID, NULL, &voltage.value));
    CheckGuard("the guard after the voltage of READ_VBATT", voltage.guard);
    printf("battery %lu mV\n", (unsigned long)voltage.value);
    if (voltage.value == 0)
        Fail("READ_VBATT gives a voltage");
    CanSession(device.value);
    Iso15765Session(device.value);
    Call("PassThruClose", api.Close(device.value));
    printf("%s\n", failures ? "FAILED" : "all guards intact");
    return failures ? 1 : 0;
}
