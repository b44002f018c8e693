// The PROXY protocol (version 2) header a TCP load balancer such as HAProxy
// puts before a connection's own bytes, carrying the client's address, and
// the list of balancer networks it is accepted from (--proxy-from CIDR).
//
// The header: 12 signature bytes, a version-and-command byte (0x21 PROXY,
// 0x20 LOCAL: the balancer's own health check), a family byte (0x11 TCP
// over IPv4, 0x21 over IPv6), a 2-byte big-endian length of what follows,
// then the source and destination addresses and ports (and perhaps more,
// which is skipped). Only a connection from a --proxy-from network is read
// this way; from anywhere else a PROXY header is not TLS and the connection
// is closed at the handshake.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

constexpr size_t PROXY_FIXED_BYTES = 16;
constexpr size_t PROXY_MAX_BYTES = PROXY_FIXED_BYTES + 512;  // more than a balancer sends

// The whole header's length (16 plus what follows) from its first 16 bytes;
// 0 when they are not a version 2 header or announce more than
// PROXY_MAX_BYTES.
size_t proxy_header_length(const unsigned char fixed[PROXY_FIXED_BYTES]);

enum class ProxySource { CLIENT, LOCAL, INVALID };

// The client's address as text from a whole header of `length` bytes:
// CLIENT with `address` set, LOCAL for a balancer's own connection (keep the
// peer's address), INVALID for anything else.
ProxySource proxy_header_source(const unsigned char* header, size_t length, std::string& address);

// An IPv4 or IPv6 network, "192.0.2.0/24", "2001:db8::/32" or one address.
struct Cidr {
  unsigned char bytes[16] = {};
  int family = 0;  // 4 or 6
  int prefix_bits = 0;
};

bool parse_cidr(const std::string& text, Cidr& out);

// Whether the address text (IPv4-mapped IPv6 counting as IPv4) is in any of `networks`.
bool address_in(const std::string& address, const std::vector<Cidr>& networks);
