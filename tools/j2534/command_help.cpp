#include "command_help.h"

#include <cstring>

namespace qlq::app {
namespace {

struct CommandHelpEntry {
    const char* name;
    const char* text;
};

// What "j2534 COMMAND --help" shows after the usage line: every option with its default, and
// examples. PORT may stand anywhere among the words (it is the one with "://").
const CommandHelpEntry kHelp[] = {
    {"scan",
     "Lists the USB devices that PassThruOpen's default device search would try, in its order, without\n"
     "opening any, and the PORT that opens each. Exit status 1 when there is none.\n"
     "\n"
     "Example:\n"
     "  j2534 scan\n"},
    {"info",
     "Opens the device, shows its GenericID and versions, and closes it again.\n"
     "\n"
     "Examples:\n"
     "  j2534 info tcp://192.168.0.10\n"
     "  j2534 info              (the default device: OVJ2534_DEVICE, else the device search)\n"},
    {"version",
     "Shows the firmware, DLL and API versions (PassThruReadVersion).\n"
     "\n"
     "Example:\n"
     "  j2534 version usb://1-4\n"},
    {"vbatt",
     "Shows the battery voltage at the vehicle connector (READ_VBATT).\n"
     "\n"
     "Example:\n"
     "  j2534 vbatt com://ttyUSB0\n"},
    {"monitor",
     "Prints every message received on a channel of the protocol, with the device's time stamp, until\n"
     "Ctrl+C, --count or --duration.\n"
     "\n"
     "Options:\n"
     "  --protocol P     can, iso15765, j1850vpw, j1850pwm, iso9141 or iso14230 (required)\n"
     "  --baud N         bit rate (default: 500000 on CAN and ISO 15765, 10400 on J1850 VPW and the\n"
     "                   K-line, 41600 on J1850 PWM)\n"
     "  --filter F       what passes (default: everything; on iso15765 the engine ECU, 7E0)\n"
     "  --count N        stop after N messages (default: no limit)\n"
     "  --duration S     stop after S seconds (default: no limit)\n"
     "  --log FILE       CAN only: write the frames to FILE in candump's log format as well\n"
     "  --interface NAME the interface name in the log (default can0)\n"
     "  --pcap FILE      CAN only: write the frames to FILE as a pcap capture (LINKTYPE_CAN_SOCKETCAN)\n"
     "                   that Wireshark and tshark open, with the device's time stamps\n"
     "\n"
     "Examples:\n"
     "  j2534 monitor tcp://192.168.0.10 --protocol can --log drive.log\n"
     "  j2534 monitor --protocol can --duration 60 --pcap drive.pcap\n"
     "  j2534 monitor --protocol iso15765 --filter 7E0,7E1 --count 20\n"
     "  j2534 monitor --protocol can --filter 7E8:7F8 --duration 10\n"},
    {"send",
     "Sends one message (CAN and ISO 15765: the identifier first, padded to four bytes), or plays a\n"
     "candump log back on CAN with --replay.\n"
     "\n"
     "Options of one message:\n"
     "  --protocol P     the protocol, as monitor takes it (required)\n"
     "  --baud N         bit rate (default: the protocol's usual one, as monitor)\n"
     "  --filter F       the filters of the channel (default: everything passes; on iso15765 the\n"
     "                   flow control of the engine ECU, 7E0)\n"
     "  --loopback       show the message's own echo (default: off)\n"
     "\n"
     "Options of --replay FILE (a candump log: candump -l, asc2log, monitor --log):\n"
     "  --protocol can   the only protocol of a replay (default)\n"
     "  --baud N         bit rate (default 500000)\n"
     "  --filter ID[:MASK],...  only the frames with these identifiers (default: all)\n"
     "  --interface NAME only the frames of this interface of the log (default: all); the echo log\n"
     "                   names it too (default can0)\n"
     "  -l, --loop N     play the log N times, or i for ever (default 1)\n"
     "  -g, --gap MS     each frame MS ms after the one before, the time stamps ignored (default: the\n"
     "                   log's time stamps)\n"
     "  -t, --ignore-timestamps  send as fast as the bus takes the frames\n"
     "  --loopback       print the echo of every frame sent (default: off)\n"
     "  --log FILE       with --loopback: write the echoes to FILE as a candump log, as they arrive\n"
     "Lines that do not start with \"(\" are skipped; remote, CAN FD and error frames are skipped and\n"
     "counted in a warning at the end.\n"
     "\n"
     "Examples:\n"
     "  j2534 send tcp://192.168.0.10 --protocol can --loopback 7DF 02 01 0D\n"
     "  j2534 send --replay drive.log --loopback --log echoes.log\n"
     "  j2534 send --replay drive.log -t -l 10\n"},
    {"config",
     "Reads or sets channel parameters (GET_CONFIG, SET_CONFIG) on a channel it connects for the purpose.\n"
     "\n"
     "Options:\n"
     "  --protocol P     the channel's protocol (default can)\n"
     "  --baud N         bit rate (default: the protocol's usual one)\n"
     "PARAM is a J2534 parameter name (DATA_RATE, LOOPBACK, P1_MAX, ISO15765_BS, ...); VALUE decimal or\n"
     "0x hexadecimal.\n"
     "\n"
     "Examples:\n"
     "  j2534 config tcp://192.168.0.10 get DATA_RATE LOOPBACK\n"
     "  j2534 config --protocol iso15765 set ISO15765_BS=8 ISO15765_STMIN=0x0A\n"},
    {"obd",
     "An OBD-II scan as scan tools do it.\n"
     "\n"
     "Protocol detection: the networks are tried in the order scan tools try them, each with the\n"
     "request 01 00 to every ECU at once, until one answers: ISO 15765-4 CAN with 11-bit and 29-bit\n"
     "identifiers at 500 kbit/s, then both at 250 kbit/s, ISO 9141-2 (five-baud initialisation),\n"
     "ISO 14230-4 (fast initialisation), SAE J1850 VPW and SAE J1850 PWM. A line on stderr tells of\n"
     "each attempt.\n"
     "\n"
     "Actions:\n"
     "  report           (the default) VIN, supported PIDs and their values, stored, pending and\n"
     "                   permanent DTCs and the freeze frame, per ECU\n"
     "  clear --yes      erase the trouble codes, freeze frames and readiness of every ECU\n"
     "  watch PID...     live values of these mode 01 PIDs (hex) from every ECU that has them, a row per\n"
     "                   reading, until Ctrl+C\n"
     "\n"
     "Options:\n"
     "  --protocol NET   try only this network: iso15765-11, iso15765-29, iso9141, iso14230, j1850vpw,\n"
     "                   j1850pwm, or iso15765 for both CAN kinds (default: every network in turn)\n"
     "  --baud N         try each network at this bit rate only (default: its own, as above)\n"
     "  --yes            clear only: consent to erasing the codes\n"
     "  --interval MS    watch only: from one reading to the next (default 500)\n"
     "  --csv FILE       watch only: the readings as comma-separated values as well\n"
     "\n"
     "Examples:\n"
     "  j2534 obd tcp://192.168.0.10\n"
     "  j2534 obd clear --yes\n"
     "  j2534 obd watch 0C 0D 05 --interval 250 --csv drive.csv\n"
     "  j2534 obd --protocol iso9141\n"},
    {"uds",
     "Link options (every action):\n"
     "  --address REQ[:RESP]   the ECU's request and response identifiers in hex (required); without\n"
     "                         RESP, 7E0..7E7 answer on +8 and 18DATTSS on 18DASSTT\n"
     "  --ext-address TA[:SA]  extended addressing: the ECU's address byte and the tester's (default F1);\n"
     "                         default: normal addressing\n"
     "  --baud N               CAN bit rate (default 500000)\n"
     "  --session S            enter default, programming, extended or N first and keep it with tester\n"
     "                         present (default: stay in the ECU's session); not for session, upload,\n"
     "                         download\n"
     "\n"
     "Actions:\n"
     "  request HEX...         send any request (service byte first) and print every answer: each\n"
     "                         \"response pending\" (0x78) as it comes, a refusal with its NRC name\n"
     "                         (exit 1); --functional sends it to 7DF (18DB33F1), one frame of 7 bytes\n"
     "  read-memory A L        read memory by address (0x23), L bytes at A, in pieces of 4094 bytes\n"
     "  upload A L             programming session, security access, request upload (0x35), transfer\n"
     "                         data (0x36), transfer exit (0x37)\n"
     "  --output FILE          read-memory, upload: write the bytes to FILE (default: a hex dump)\n"
     "  download FILE          programming session, security access, then per segment erase, request\n"
     "                         download (0x34), transfer data, transfer exit; the ECU's check routine\n"
     "                         and a reset\n"
     "\n"
     "Download options:\n"
     "  --format bin|hex|srec  the file's format (default: by its name: .hex .ihex .ihx Intel HEX;\n"
     "                         .s19 .s28 .s37 .srec .mot .s S-records; else raw binary)\n"
     "  --load-address A       where a raw binary goes (required for raw binary, refused otherwise)\n"
     "  --level L              the requestSeed sub-function, odd (default 01); also for upload\n"
     "  --pre HEX[,HEX...]     requests sent before the programming session, such as 1003,8502,280301\n"
     "                         (default: none); each must be accepted\n"
     "  --functional           send the --pre requests to the functional identifier (no answer is fine)\n"
     "  --erase-routine RID    the erase routine (default FF00), started per segment with its address\n"
     "                         and size\n"
     "  --erase-args HEX       erase once with these arguments instead of per segment\n"
     "  --check-routine RID    the check routine (default 0202), per segment with its address, size and\n"
     "                         CRC-32; none for no check\n"
     "  --check-args HEX       run the check once with these arguments instead\n"
     "  --verify               read every segment back by an upload and compare (default: off)\n"
     "  --no-reset             leave out the ECU reset (11 01) at the end (default: reset)\n"
     "  --dry-run              print the plan; only the file and the key source are checked\n"
     "\n"
     "Security access (security, upload, download):\n"
     "  --key-program PATH     run PATH LEVEL SEED (hex) without a shell; it prints the key in hex and\n"
     "                         exits 0; a bare name is looked up in PATH\n"
     "  --key-timeout S        how long the key program may take (default 10); then it and everything\n"
     "                         it started are killed\n"
     "  --key-library PATH     a library exporting qlq_compute_key; a bare name that is a file here is\n"
     "                         that file\n"
     "  --key-algorithm q4sim  the simulator's algorithm (no vehicle ECU uses it)\n"
     "  --status-mask M        read-dtc: the status mask (default FF)\n"
     "\n"
     "Progress: each segment on its own line, with rate and time left on a terminal.\n"
     "Exit status: 0 success; 1 a refusal, no answer or failed call; 2 bad usage, an unusable file\n"
     "or key source (nothing is sent).\n"
     "\n"
     "Examples:\n"
     "  j2534 uds tcp://127.0.0.1 --address 7E0 request 22 F190\n"
     "  j2534 uds --address 7E0 download ecu.s19 --key-program ./seedkey --verify\n"
     "  j2534 uds --address 7E0 download ecu.hex --key-library libseedkey.so --pre 1003,8502,280301 "
     "--functional\n"
     "  j2534 uds --address 7E0 download app.bin --load-address 0x8000 --key-algorithm q4sim --dry-run\n"
     "  j2534 uds --address 7E0 upload 10000 4000 --key-program ./seedkey --output flash.bin\n"
     "  j2534 uds --address 7E1 read-did F187 F195 --session extended\n"},
    {"device-info",
     "Shows the device information record (HBX_IOCTL_GET_DEVICE_INFO).\n"
     "\n"
     "Example:\n"
     "  j2534 device-info tcp://192.168.0.10\n"},
    {"userdata",
     "The user data items the device stores, at most 1024 bytes each.\n"
     "\n"
     "Options:\n"
     "  --max-id N       list only: the highest ID searched (default 0xFF)\n"
     "  --output FILE    get only: write the item to FILE (default: shown in hex)\n"
     "  --expect FILE    get only: fail unless the item equals FILE\n"
     "\n"
     "Examples:\n"
     "  j2534 userdata tcp://192.168.0.10 list\n"
     "  j2534 userdata put 3 calibration.bin\n"
     "  j2534 userdata get 3 --expect calibration.bin\n"},
    {"fleet",
     "The fleet logger's PID list, and its stream of values.\n"
     "\n"
     "Options:\n"
     "  --pid N          add only: the PID to log (required)\n"
     "  --label TEXT     add only: its label (default: none)\n"
     "  --all            delete only: every entry\n"
     "  --count N        stream only: stop after N values (default: until Ctrl+C)\n"
     "  --vbatt          stream only: read the battery voltage between the values\n"
     "\n"
     "Examples:\n"
     "  j2534 fleet tcp://192.168.0.10 add --pid 0x0C --label rpm\n"
     "  j2534 fleet stream --count 10\n"},
    {"stats",
     "Connects a channel of the protocol, lets it see the bus for S seconds and shows the statistics the\n"
     "device kept for it.\n"
     "\n"
     "Options:\n"
     "  --protocol P     can, iso15765, j1850vpw or j1850pwm (required)\n"
     "  --baud N         bit rate (default: the protocol's usual one)\n"
     "  --duration S     how long to count (default: none, the counters since the connection)\n"
     "\n"
     "Example:\n"
     "  j2534 stats tcp://192.168.0.10 --protocol can --duration 5\n"},
    {"drivers",
     "Lists the pass-thru drivers installed on this machine, and why any is ignored.\n"
     "\n"
     "Example:\n"
     "  j2534 drivers\n"},
    {"register",
     "Linux: writes ~/.passthru/qlq432.json, naming the library this program loads, so that the user's\n"
     "J2534 applications find this driver.\n"
     "\n"
     "Options:\n"
     "  --remove         take the descriptor away again\n"
     "\n"
     "Example:\n"
     "  j2534 register\n"},
    {"slcan",
     "Linux: serves the device's CAN bus as an slcan (Lawicel) adapter on a new pseudo-terminal, for\n"
     "python-can's slcan interface and for slcand, which makes a SocketCAN interface of it. It runs until\n"
     "Ctrl+C or SIGTERM, then closes the bus and the device and removes the link; a device lost while it\n"
     "serves ends it with exit status 1. Refused commands are answered with BEL: L (J2534 has no\n"
     "listen-only mode), r/R (nor remote frames), and any malformed one.\n"
     "\n"
     "Options:\n"
     "  --link PATH      the symbolic link to the terminal that clients open (required; an existing\n"
     "                   file there is replaced only if it is a symbolic link)\n"
     "  --bitrate N      the rate O opens the bus at until the client's S command (default 500000)\n"
     "\n"
     "Examples:\n"
     "  j2534 slcan tcp://192.168.0.10 --link /tmp/ttyQ4\n"
     "  sudo slcand -o -c -s6 /tmp/ttyQ4 q4can0 && sudo ip link set q4can0 up\n"},
    {"socketcand",
     "Linux: a socketcand server in raw mode (< open NAME >, < rawmode >, < send ... >, < frame ... >)\n"
     "on the device's CAN bus, which several clients may share, until Ctrl+C or SIGTERM. The protocol\n"
     "has no authentication: whoever reaches the address can send on the vehicle's bus, so it listens\n"
     "on the loopback address unless told otherwise (and warns when it is).\n"
     "\n"
     "Options:\n"
     "  --listen A:P     the IPv4 address and TCP port to listen on (default 127.0.0.1:29536)\n"
     "  --bus NAME       the bus name clients open (default can0)\n"
     "  --bitrate N      the bus rate (default 500000)\n"
     "\n"
     "Example:\n"
     "  j2534 socketcand tcp://192.168.0.10\n"},
};

}  // namespace

const char* CommandHelp(const char* command) {
    for (const CommandHelpEntry& entry : kHelp)
        if (std::strcmp(entry.name, command) == 0)
            return entry.text;
    return nullptr;
}

}  // namespace qlq::app
