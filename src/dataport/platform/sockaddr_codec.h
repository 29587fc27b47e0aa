#pragma once
// Endpoint <-> system socket address records, shared by the POSIX and Winsock layers (both have the
// BSD records). Include after the system's socket headers, inside a platform file only.
#include <cstring>
#include <string>

#include "dataport/platform/socket_api.h"

namespace qlq {
namespace sockets {
namespace codec {

// -1 marks a family without a record here. It cannot be 0, because 0 is AF_UNSPEC, which
// getaddrinfo takes as a request for any family.
inline int SystemFamily(Family family) {
    switch (family) {
        case Family::IPv4:
            return AF_INET;
        case Family::IPv6:
            return AF_INET6;
        default:
            return -1;
    }
}

// IP endpoints only; false for any other family (the caller handles Bluetooth itself).
inline bool ToSockaddr(const Endpoint& endpoint, sockaddr_storage* storage, socklen_t* length) {
    // Clears the fields not set below, such as the IPv6 flow information. A false return leaves
    // *length unwritten.
    std::memset(storage, 0, sizeof(*storage));
    if (endpoint.family == Family::IPv4) {
        sockaddr_in* in = reinterpret_cast<sockaddr_in*>(storage);
        in->sin_family = AF_INET;
        in->sin_port = htons(endpoint.port);
        std::memcpy(&in->sin_addr, endpoint.address, 4);
        *length = sizeof(sockaddr_in);
        return true;
    }
    if (endpoint.family == Family::IPv6) {
        sockaddr_in6* in6 = reinterpret_cast<sockaddr_in6*>(storage);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(endpoint.port);
        std::memcpy(&in6->sin6_addr, endpoint.address, 16);
        in6->sin6_scope_id = endpoint.scopeId;
        *length = sizeof(sockaddr_in6);
        return true;
    }
    return false;
}

// Starts from a default Endpoint, so false leaves family None and an IPv4 result has zeros in
// address[4..15]. The length is checked before each cast, so fields that a short record did not
// fill are not read.
inline bool FromSockaddr(const sockaddr_storage& storage, socklen_t length, Endpoint* endpoint) {
    *endpoint = Endpoint();
    if (storage.ss_family == AF_INET && length >= static_cast<socklen_t>(sizeof(sockaddr_in))) {
        const sockaddr_in* in = reinterpret_cast<const sockaddr_in*>(&storage);
        endpoint->family = Family::IPv4;
        endpoint->port = ntohs(in->sin_port);
        std::memcpy(endpoint->address, &in->sin_addr, 4);
        return true;
    }
    if (storage.ss_family == AF_INET6 && length >= static_cast<socklen_t>(sizeof(sockaddr_in6))) {
        const sockaddr_in6* in6 = reinterpret_cast<const sockaddr_in6*>(&storage);
        endpoint->family = Family::IPv6;
        endpoint->port = ntohs(in6->sin6_port);
        std::memcpy(endpoint->address, &in6->sin6_addr, 16);
        endpoint->scopeId = in6->sin6_scope_id;
        return true;
    }
    return false;
}

// `flags` are getaddrinfo's (AI_NUMERICHOST: no name lookup).
inline Error ResolveWithGetaddrinfo(const std::string& host, Family family, int flags, Endpoint* endpoint) {
    const int systemFamily = SystemFamily(family);
    if (systemFamily < 0)
        return Error::Unsupported;
    addrinfo hints;
    std::memset(&hints, 0, sizeof(hints));
    hints.ai_family = systemFamily;
    hints.ai_flags = flags;
    addrinfo* results = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &results) != 0 || results == nullptr) {
        return Error::HostNotFound;
    }
    Error error = Error::HostNotFound;
    for (const addrinfo* entry = results; entry != nullptr; entry = entry->ai_next) {
        if (entry->ai_family != systemFamily || entry->ai_addr == nullptr)
            continue;
        sockaddr_storage storage;
        const socklen_t length = static_cast<socklen_t>(entry->ai_addrlen);
        if (length > static_cast<socklen_t>(sizeof(storage)))
            continue;
        std::memset(&storage, 0, sizeof(storage));
        std::memcpy(&storage, entry->ai_addr, static_cast<size_t>(length));
        if (FromSockaddr(storage, length, endpoint)) {
            error = Error::None;
            break;
        }
    }
    freeaddrinfo(results);
    return error;
}

inline std::string AddressTextWithNtop(const Endpoint& endpoint) {
    const int systemFamily = SystemFamily(endpoint.family);
    if (systemFamily < 0)
        return std::string();
    // The longest IPv6 text needs 46 characters with its terminator. The scope id is not passed
    // on, so it is not in the text.
    char text[64] = {};
    if (inet_ntop(systemFamily, endpoint.address, text, sizeof(text)) == nullptr)
        return std::string();
    return text;
}

}  // namespace codec
}  // namespace sockets
}  // namespace qlq
