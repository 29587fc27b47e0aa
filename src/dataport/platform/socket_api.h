#pragma once
// The thin layer over the system's sockets (BSD sockets / Winsock 2). Addresses cross it as
// Endpoint values so that no system header reaches the portable code. Every call returns at once
// unless it says it blocks; a socket is used by one thread at a time, and only Startup is meant to be
// called from several threads.
#include <cstdint>
#include <string>

namespace qlq {
namespace sockets {

using Handle = std::intptr_t;
constexpr Handle kInvalidHandle = -1;

enum class Family { None, IPv4, IPv6, Bluetooth };
enum class Kind { Stream, Datagram, Rfcomm };

// A system address in neutral form. IPv4: address[0..3] in network order. IPv6: address[0..15] in
// network order plus scopeId. Bluetooth: address[0..7] is the 64-bit device address, least
// significant byte first; port is the RFCOMM channel.
struct Endpoint {
    Family family = Family::None;
    uint8_t address[16] = {};
    uint16_t port = 0;
    uint32_t scopeId = 0;
};

enum class Error {
    None,
    WouldBlock,  // non-blocking call could not proceed now; from Connect: connecting started
    InProgress,  // a blocking call is in progress
    Already,     // a non-blocking connect is already under way
    NotConnected,
    MessageSize,  // datagram larger than the buffer (the datagram is dropped)
    ConnectionAborted,
    ConnectionReset,
    HostNotFound,
    NotInitialised,
    Unsupported,  // the family or kind does not exist on this system
    Other,
};

enum class Readiness { Error, Timeout, Ready, Failed };

// The system's own number for the calling thread's latest failed call of this layer (errno,
// WSAGetLastError, or the error a failed connect left on its socket), for the failure line of the
// caller, who reads it right after the failure; 0 when that failure was the layer's own (an address
// the system cannot take, a datagram too long, no Bluetooth service channel).
uint32_t LastSystemError();

// Starts the socket library once per process (WSAStartup on Windows). True when sockets are usable.
// Thread-safe.
bool Startup();

// Creates a socket of the family and kind. Error::Unsupported when the system lacks it.
Error Open(Family family, Kind kind, Handle* handle);
Error Close(Handle handle);
Error SetNonBlocking(Handle handle, bool nonBlocking);
Error SetNoDelay(Handle handle, bool noDelay);

// Starts or makes a connection. On a non-blocking socket the start of a connection in the
// background is Error::WouldBlock (on every system). Blocks only on a blocking socket.
Error Connect(Handle handle, const Endpoint& target);

// Each waits up to waitMs (0: just looks) for the condition and blocks that long at most.
// WaitReadable / WaitWritable: Ready when readable / writable, Timeout when not, Error when the
// wait itself failed. WaitConnected, for a pending non-blocking connect: Ready when connected,
// Failed when the connection failed, Timeout when still pending, Error when the wait failed.
Readiness WaitReadable(Handle handle, uint32_t waitMs);
Readiness WaitWritable(Handle handle, uint32_t waitMs);
Readiness WaitConnected(Handle handle, uint32_t waitMs);

// One send / recv call; *count is the number of bytes moved (0 from Receive: the peer closed).
// On POSIX these four never block, whatever the socket's mode (see ReceiveWithin).
Error Send(Handle handle, const uint8_t* buffer, uint32_t length, uint32_t* count);
Error Receive(Handle handle, uint8_t* buffer, uint32_t capacity, uint32_t* count);
Error SendTo(Handle handle, const uint8_t* buffer, uint32_t length, const Endpoint& target, uint32_t* count);
// One datagram; Error::MessageSize (datagram dropped) when it was longer than capacity.
// *from is filled when not null.
Error ReceiveFrom(Handle handle, uint8_t* buffer, uint32_t capacity, uint32_t* count, Endpoint* from);

// A receive with a wait of its own, for a connected stream socket otherwise used through the calls
// above: waits up to waitMs for input (0: just looks) and takes what has come, in one system call
// where the system allows it, as a plain blocking recv would. Error::WouldBlock when nothing came in
// time; the socket stays usable then. *note is the caller's record, per socket, of how the socket is
// set up for these waits: start it as ReceiveNote() and hand it to ForgetReceiveNote when the socket
// closes. On POSIX the first call leaves the socket in blocking mode with a receive time-out; the
// other calls do not notice (they pass MSG_DONTWAIT). On Windows the receive is overlapped, with an
// event the note keeps, and cancelled when the wait runs out.
constexpr uint32_t kReceiveNotArmed = UINT32_MAX;
struct ReceiveNote {
    uint32_t armedMs = kReceiveNotArmed;  // the receive time-out the socket is set up for
    std::intptr_t waitEvent = 0;          // the event its overlapped receives signal; 0: none yet
};
Error ReceiveWithin(Handle handle, uint8_t* buffer, uint32_t capacity, uint32_t* count, uint32_t waitMs,
                    ReceiveNote* note);
// Releases what the note holds and starts it afresh.
void ForgetReceiveNote(ReceiveNote* note);

// Listening side, for tools and tests that play the device: bind to a local endpoint (port 0 picks a
// free one), listen, and take one waiting connection (blocks on a blocking socket).
Error Bind(Handle handle, const Endpoint& local);
Error Listen(Handle handle);
Error Accept(Handle handle, Handle* connection);

Error LocalEndpoint(Handle handle, Endpoint* endpoint);
Error PeerEndpoint(Handle handle, Endpoint* endpoint);

// Turns a host (numeric literal or name) into the first address of the family (IPv4 or IPv6).
// May block for a name lookup. Error::HostNotFound when there is none.
Error Resolve(const std::string& host, Family family, Endpoint* endpoint);

// Numeric text of an IPv4 or IPv6 endpoint's address (no brackets, no port); empty otherwise.
std::string AddressText(const Endpoint& endpoint);

// The one text of a numeric address of the family, whichever of the forms the system connects to
// it is written in ("127.1", "0x7f.0.0.1" and "127.0.0.1" all give "127.0.0.1"); empty when `host`
// is no numeric address of the family. Never looks a name up.
std::string NumericAddressText(const std::string& host, Family family);

}  // namespace sockets
}  // namespace qlq
