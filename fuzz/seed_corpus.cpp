// Writes the well-formed seed inputs of the fuzz targets (valid packets, flattened messages, encoded
// blocks, whole trace files, settings files) into fuzz/corpus/<target>/, so that each fuzzer starts
// from inputs that get past the first checks. Run by `scripts/fuzz --seeds`; the output is committed.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "device/packet.h"
#include "foundation/block_codec.h"
#include "foundation/byte_order.h"
#include "foundation/crypto_file.h"
#include "j2534/flatten.h"
#include "j2534/read_response.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Set once by main before the first Save, which builds its paths from it.
std::string g_root;

// Replaces an existing seed of the same name. The target's directory must already exist, since
// fopen does not create it; a file that cannot be opened is reported and skipped, and the
// remaining seeds are still written.
void Save(const std::string& target, const std::string& name, const Bytes& bytes) {
    const std::string path = g_root + "/" + target + "/seed-" + name;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
        std::perror(path.c_str());
        return;
    }
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

Bytes Text(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

// Builds a packet as the host would receive it: the sized form names the device as sender and the
// host as receiver, instead of relying on the encoder's default addresses.
Bytes DevicePacket(uint16_t command, uint16_t sequence, const Bytes& data, bool unknownLength = false) {
    Bytes out;
    if (unknownLength)
        qlq::EncodeUnknownLengthCommandPacket(command, sequence, data.data(), data.size(), out);
    else
        qlq::EncodeCommandPacket(command, sequence, data.data(), data.size(), out,
                                 {qlq::kAddressDevice, qlq::kAddressHost});
    return out;
}

// Everything a memory stream holds from its position on.
Bytes Drain(qlq::PFile& stream) {
    Bytes out;
    uint8_t chunk[4096];
    uint32_t got = 0;
    // A successful read of zero bytes also marks the end; without the second test the loop would
    // not stop there.
    while (stream.Read(chunk, sizeof chunk, &got) == qlq::PFILE_OK && got > 0)
        out.insert(out.end(), chunk, chunk + got);
    return out;
}

// Flattens a fixed message whose data counts up from 0. The size must fit the message's data
// array; the callers here use 12 at most.
Bytes Flattened(uint8_t type, uint32_t dataSize) {
    qlq::PassThruMsg msg;
    msg.ProtocolID = 6;
    msg.RxStatus = 0x100;
    msg.Timestamp = 123456;
    msg.DataSize = dataSize;
    for (uint32_t i = 0; i < dataSize; ++i) msg.Data[i] = static_cast<uint8_t>(i);
    qlq::PFileMemoryBuffer buffer;
    buffer.OpenFifo();
    qlq::FlattenPassThruMsgStructureToEndOfMemoryBuffer(buffer, msg, type, qlq::PTraceSink());
    return Drain(buffer);
}

// A whole trace file of `plain` bytes, written by the trace writer with `method`.
Bytes TraceFile(const std::string& plain, uint32_t method) {
    qlq::PFileMemoryBuffer container;
    container.Open("", qlq::PFILE_ACCESS_READ | qlq::PFILE_ACCESS_WRITE, qlq::PFILE_CREATE_ALWAYS);
    qlq::PFileCrypto writer;
    writer.Attach(&container, false, false, method);
    uint32_t written = 0;
    writer.Write(plain.data(), static_cast<uint32_t>(plain.size()), &written);
    // Closing comes before the rewind and the drain, so that whatever the writer puts out on
    // closing is part of the seed.
    writer.Close();
    // Writing left the position behind the data, and Drain reads from the position on; without the
    // rewind the seed would lack what was written.
    container.Seek(0, qlq::PFILE_SEEK_SET);
    return Drain(container);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: seed_corpus CORPUS_DIR\n");
        return 2;
    }
    g_root = argv[1];
    const Bytes status0 = {0, 0, 0, 0};
    const Bytes ping = {1, 2, 3, 4, 5, 6, 7, 8, 0xAA, 0xBB, 0xCC, 0xDD};
    // The data of a read answer: four status bytes, the big-endian count 1, then one flattened
    // message to match it.
    const Bytes readMsgs = [&] {
        Bytes d = status0;
        qlq::AppendBE32(d, 1);
        const Bytes m = Flattened(qlq::kFlattenTypeRx32, 8);
        d.insert(d.end(), m.begin(), m.end());
        return d;
    }();
    for (const char* target : {"packet_fuzz", "receive_queue_fuzz"}) {
        Save(target, "ping", DevicePacket(qlq::kCmdPing, 7, ping));
        Save(target, "unknown-length", DevicePacket(qlq::kCmdPassThruReadVersion, 9, status0, true));
        // Four stray bytes ahead of two back-to-back packets make the receiver find the first
        // frame and then go on to the second.
        Bytes junkThenTwo = {0x00, 0x7E, 0x55, 0xFF};
        for (const Bytes& p :
             {DevicePacket(0x8000, 3, {0, 0, 0, 0x10}), DevicePacket(qlq::kCmdPassThruReadMsgs, 3, readMsgs)})
            junkThenTwo.insert(junkThenTwo.end(), p.begin(), p.end());
        Save(target, "junk-then-two", junkThenTwo);
    }
    for (uint8_t type = 0; type <= qlq::kFlattenTypeVariable; ++type) {
        // The unflatten target reads its data limit from this byte; bit 7 selects the full message
        // size, so neither the empty nor the 12-byte message is cut off by the limit.
        Bytes seed = {0x80};
        for (uint32_t size : {0u, 12u}) {
            const Bytes m = Flattened(type, size);
            seed.insert(seed.end(), m.begin(), m.end());
        }
        Save("unflatten_fuzz", "type" + std::to_string(type), seed);
    }
    // Read answers: the room and revision byte, then a counted answer of revision 2 and 4 and a
    // listed one with a message beyond the room.
    const Bytes rx = Flattened(qlq::kFlattenTypeRx8, 8);
    const Bytes tx = Flattened(qlq::kFlattenTypeVariable, 3);
    // Status, count and two messages, shared by both counted seeds; the count must equal the
    // number of messages appended.
    Bytes counted = status0;
    qlq::AppendBE32(counted, 2);
    for (const Bytes* m : {&rx, &tx}) counted.insert(counted.end(), m->begin(), m->end());
    // Bit 7 is clear, so this is revision 2, and the low bits give room for 2 messages: both fit.
    // No type byte follows.
    Bytes untyped = {0x02};
    untyped.insert(untyped.end(), counted.begin(), counted.end());
    Save("read_response_fuzz", "counted-rev2", untyped);
    // 0x82 is revision 4 with room for 2 messages; this revision puts a type byte in front of the
    // answer.
    Bytes typed = {0x82, qlq::kReadResponseTypeCounted};
    typed.insert(typed.end(), counted.begin(), counted.end());
    Save("read_response_fuzz", "counted-rev4", typed);
    // 0x81 is revision 4 with room for 1, so the second message must be parsed but not stored. In
    // a listed answer the messages come first; the end mark, the status and the count follow them.
    Bytes listed = {0x81, qlq::kReadResponseTypeListed};
    for (const Bytes* m : {&rx, &tx}) listed.insert(listed.end(), m->begin(), m->end());
    listed.push_back(qlq::kMessageListEnd);
    listed.insert(listed.end(), status0.begin(), status0.end());
    qlq::AppendBE32(listed, 2);
    Save("read_response_fuzz", "listed-overflow", listed);
    const qlq::BlockCodec codec(qlq::DefaultCryptoKeys());
    const std::string sample = "PassThruOpen() pName = 0x00000000 pDeviceID = 0x0804a0c0\r\n";
    const uint32_t methods[] = {0, 1, 2, 3, 5, 6, 7, 8, 9, 10, 100, 101, 102, 103, 104};
    for (size_t i = 0; i < sizeof methods / sizeof methods[0]; ++i) {
        Bytes encoded;
        codec.Encode(methods[i], reinterpret_cast<const uint8_t*>(sample.data()), sample.size(), encoded);
        // The leading byte is the position in the array, not the method number: method 100 is
        // stored as 10. Reordering the array therefore changes the seeds.
        encoded.insert(encoded.begin(), static_cast<uint8_t>(i));
        Save("block_codec_fuzz", "method" + std::to_string(methods[i]), encoded);
    }
    for (uint32_t method : {0u, 3u, 103u, 104u})
        Save("crypto_file_fuzz", "method" + std::to_string(method), TraceFile(sample + sample, method));
    // Covers a comment line, comments after a value and a section, a quoted value with doubled
    // backslashes for the escape processing, and a colon as separator.
    Save("ini_settings_fuzz", "switches",
         Text("; trace settings\r\nOVJ2534_DEBUG=ON\r\nOVJ2534_DEBUGFILE=\"C:\\\\temp\\\\t.log\"\r\n"
              "OVJ2534_DEBUGFLAGS=0x1f30 ; all\r\nOVJ2534_DEBUGKEY=00112233445566778899aabbccddeeff\r\n"
              "[other] ; comment\r\nkey : value\r\n"));
    // One identifier or more per transport, a bare port name as an application may pass it, and a
    // port number one above the 16-bit limit of 65535.
    const char* identifiers[] = {
        "tcp://127.0.0.2:1302",   "udp://[::1]:1302",        "com://COM3", "COM3", "usb://0", "hid://1",
        "bt://00:11:22:33:44:55", "tcp://host.example:65536"};
    // The target takes the first byte as its flags, so each identifier is parsed with flags 1.
    // Joining at run time keeps the hex escape from swallowing a following letter such as the b of
    // bt.
    for (size_t i = 0; i < sizeof identifiers / sizeof identifiers[0]; ++i)
        Save("identifier_fuzz", "id" + std::to_string(i), Text(std::string("\x01") + identifiers[i]));
    return 0;
}
