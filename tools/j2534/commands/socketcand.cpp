// socketcand: a socketcand server in raw mode, so that python-can and other socketcand clients reach
// the device's CAN bus over TCP. The protocol has no authentication: the server listens on the
// loopback address unless told otherwise.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>

#include "can_bridge.h"
#include "command_line.h"
#include "commands/command_support.h"
#include "commands/commands.h"
#include "platform/bridge_io.h"
#include "platform/process.h"
#include "socketcand_codec.h"

namespace qlq::app {
namespace {

constexpr const char* kDefaultListenAddress = "127.0.0.1";
constexpr uint16_t kDefaultListenPort = 29536;
constexpr const char* kDefaultBus = "can0";
constexpr size_t kMaxClients = 16;
constexpr int kNoListenerWaitMs = 50;
// What a client may leave unread before it is disconnected (it no longer keeps up).
constexpr size_t kMaxUnread = 4 << 20;
// python-can reads the "< ok >" of rawmode with one receive and compares it whole, so the "< ok >"
// goes out alone and the frames behind it are held back this long rather than arriving in the same
// read.
constexpr auto kRawModeSettle = std::chrono::milliseconds(100);

struct ListenAddress {
    std::string address;
    uint16_t port;
};

ListenAddress ListenOption(const Arguments& args) {
    const auto text = args.Option("listen");
    if (!text)
        return {kDefaultListenAddress, kDefaultListenPort};
    const size_t colon = text->rfind(':');
    if (colon == std::string::npos || !IsIpv4Address(text->substr(0, colon)))
        throw UsageError("--listen is ADDRESS:PORT with an IPv4 address, as 127.0.0.1:29536");
    const uint32_t port = ParseUnsigned(text->substr(colon + 1), "--listen port", 65535);
    if (port == 0)
        throw UsageError("--listen port must be above 0");
    return {text->substr(0, colon), static_cast<uint16_t>(port)};
}

std::string BusOption(const Arguments& args) {
    const std::string bus = args.Option("bus").value_or(kDefaultBus);
    if (bus.empty() || bus.size() > 32 || bus.find_first_of(" \t<>") != std::string::npos)
        throw UsageError("--bus is a name of at most 32 characters without spaces, < or >");
    return bus;
}

struct Client {
    enum class Stage { kGreeted, kOpened, kRaw };
    std::unique_ptr<TcpConnection> connection;
    SocketcandSplitter splitter;
    std::string unread;
    Stage stage = Stage::kGreeted;
    std::chrono::steady_clock::time_point rawSince;
    bool okSent = false;  // the answer to rawmode has gone out
    bool gone = false;
};

class SocketcandServer {
  public:
    SocketcandServer(Device& device, uint32_t bitrate, const ListenAddress& listen, std::string bus)
        : channel_(device, bitrate), listener_(listen.address, listen.port), bus_(std::move(bus)) {}

    // Until SIGINT or SIGTERM; throws SessionError when the device is lost.
    void Serve() {
        std::vector<CanFrame> received;
        while (!InterruptRequested()) {
            std::vector<WaitItem> items{{listener_.fd(), false}};
            for (const auto& client : clients_)
                items.push_back({client->connection->fd(), !client->unread.empty()});
            // Without a client in raw mode the bus is only drained, which needs no haste.
            const bool listened = std::any_of(clients_.begin(), clients_.end(),
                                              [](const auto& c) { return c->stage == Client::Stage::kRaw; });
            WaitForEvents(items, listened ? kBridgeQuietWaitMs : kNoListenerWaitMs);
            if (items[0].readable)
                AcceptClients();
            for (size_t i = 0; i < clients_.size() && i + 1 < items.size(); ++i)
                if (items[i + 1].readable || items[i + 1].hangUp)
                    TakeCommands(*clients_[i]);
            if (!pending_.empty())
                channel_.Send(pending_);
            pending_.clear();
            received.clear();
            channel_.Receive(received);
            Distribute(received);
            if (channel_.TakeOverflow())
                std::fprintf(stderr,
                             "socketcand: the device's receive queue overflowed; frames were lost.\n");
            for (const auto& client : clients_) WriteUnread(*client);
            DropGoneClients();
        }
        channel_.Close();
    }

  private:
    void AcceptClients() {
        while (std::unique_ptr<TcpConnection> connection = listener_.Accept()) {
            auto client = std::make_unique<Client>();
            client->connection = std::move(connection);
            if (clients_.size() >= kMaxClients) {
                client->connection->Write(SocketcandErrorMessage("too many clients"));
                continue;
            }
            std::fprintf(stderr, "socketcand: client %s connected.\n", client->connection->peer().c_str());
            client->unread = kSocketcandHello;
            clients_.push_back(std::move(client));
        }
    }

    void TakeCommands(Client& client) {
        std::string bytes;
        if (client.connection->Read(bytes) == ReadResult::kClosed) {
            client.gone = true;
            return;
        }
        client.splitter.Feed(bytes.data(), bytes.size());
        for (std::string body; client.splitter.Next(body);) Answer(client, ParseSocketcandCommand(body));
        // A client that sends commands and never reads the answers would grow them without bound.
        if (client.unread.size() > kMaxUnread)
            Disconnect(client, "does not read its answers");
    }

    void Disconnect(Client& client, const char* why) {
        std::fprintf(stderr, "socketcand: client %s %s; disconnected.\n", client.connection->peer().c_str(),
                     why);
        client.gone = true;
    }

    void Answer(Client& client, const SocketcandCommand& command) {
        using Kind = SocketcandCommand::Kind;
        using Stage = Client::Stage;
        switch (command.kind) {
            case Kind::kOpen:
                if (client.stage != Stage::kGreeted)
                    return Refuse(client, "a bus is open already");
                if (command.bus != bus_)
                    return Refuse(client, "no bus " + command.bus + " (this server has " + bus_ + ")");
                client.stage = Stage::kOpened;
                client.unread += kSocketcandOk;
                return;
            case Kind::kRawMode:
                if (client.stage != Stage::kOpened)
                    return Refuse(
                        client, client.stage == Stage::kRaw ? "raw mode is on already" : "open a bus first");
                client.stage = Stage::kRaw;
                client.rawSince = std::chrono::steady_clock::now();
                client.unread += kSocketcandOk;
                WriteUnread(client);
                return;
            case Kind::kSend:
                if (client.stage != Stage::kRaw)
                    return Refuse(client, "send needs raw mode");
                pending_.push_back(command.frame);
                return;
            case Kind::kEcho:
                client.unread += "< echo >";
                return;
            case Kind::kMalformed:
                return Refuse(client, command.error);
        }
    }

    void Refuse(Client& client, const std::string& why) { client.unread += SocketcandErrorMessage(why); }

    void Distribute(const std::vector<CanFrame>& frames) {
        if (frames.empty())
            return;
        std::string messages;
        for (const CanFrame& frame : frames) messages += SocketcandFrameMessage(frame);
        for (const auto& client : clients_) {
            if (client->stage != Client::Stage::kRaw || client->gone)
                continue;
            if (client->unread.size() + messages.size() > kMaxUnread) {
                Disconnect(*client, "does not keep up with the bus");
                continue;
            }
            client->unread += messages;
        }
    }

    void WriteUnread(Client& client) {
        if (client.unread.empty() || client.gone)
            return;
        if (client.stage == Client::Stage::kRaw && !client.okSent) {
            client.okSent = true;  // the "< ok >" of rawmode, alone
        } else if (client.stage == Client::Stage::kRaw &&
                   std::chrono::steady_clock::now() - client.rawSince < kRawModeSettle) {
            return;
        }
        const long written = client.connection->Write(client.unread);
        if (written < 0)
            client.gone = true;
        else
            client.unread.erase(0, static_cast<size_t>(written));
    }

    void DropGoneClients() {
        for (const auto& client : clients_)
            if (client->gone)
                std::fprintf(stderr, "socketcand: client %s left.\n", client->connection->peer().c_str());
        clients_.erase(
            std::remove_if(clients_.begin(), clients_.end(), [](const auto& c) { return c->gone; }),
            clients_.end());
    }

    BridgeChannel channel_;
    TcpListener listener_;
    const std::string bus_;
    std::vector<std::unique_ptr<Client>> clients_;
    std::vector<CanFrame> pending_;  // the clients' frames, in the order they came
};

}  // namespace

int RunSocketcand(const Context& context, const std::vector<std::string>& words) {
    const Arguments args(words, {"listen", "bus", "bitrate"});
    const std::string port = OnlyPort(args.positional());
    const ListenAddress listen = ListenOption(args);
    const std::string bus = BusOption(args);
    const uint32_t bitrate = BridgeBitrateOption(args);

    const auto library = LoadLibrary(context.libraryPath, context.integers);
    Device device(*library, port);
    SocketcandServer server(device, bitrate, listen, bus);
    std::fprintf(stderr, "socketcand on %s:%u, bus %s at %u bit/s; Ctrl+C stops.\n", listen.address.c_str(),
                 listen.port, bus.c_str(), bitrate);
    if (listen.address.compare(0, 4, "127.") != 0)
        std::fprintf(
            stderr,
            "socketcand: warning: the protocol has no authentication; whoever reaches %s:%u can send "
            "on the bus.\n",
            listen.address.c_str(), listen.port);
    server.Serve();
    device.Close();
    std::fprintf(stderr, "socketcand stopped.\n");
    return 0;
}

}  // namespace qlq::app
