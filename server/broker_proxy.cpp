// The PROXY protocol version 2 header and --proxy-from networks (see broker_proxy.h).
#include "broker_proxy.h"

#include <arpa/inet.h>

#include <cstring>

namespace {

constexpr unsigned char SIGNATURE[12] = {0x0D, 0x0A, 0x0D, 0x0A, 0x00, 0x0D, 0x0A, 0x51, 0x55, 0x49, 0x54, 0x0A};
constexpr unsigned char COMMAND_LOCAL = 0x20;
constexpr unsigned char COMMAND_PROXY = 0x21;
constexpr unsigned char TCP_OVER_IPV4 = 0x11;
constexpr unsigned char TCP_OVER_IPV6 = 0x21;
constexpr size_t IPV4_ADDRESSES = 12;  // source, destination, their ports
constexpr size_t IPV6_ADDRESSES = 36;

// Parses an address; 4 or 6 with `bytes` filled (IPv4 in the first 4,
// IPv4-mapped IPv6 taken as IPv4), 0 when it is not one.
int address_bytes(const std::string& text, unsigned char bytes[16]) {
  if (inet_pton(AF_INET, text.c_str(), bytes) == 1) return 4;
  if (inet_pton(AF_INET6, text.c_str(), bytes) != 1) return 0;
  static const unsigned char V4_MAPPED[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  if (std::memcmp(bytes, V4_MAPPED, sizeof V4_MAPPED) != 0) return 6;
  std::memmove(bytes, bytes + 12, 4);
  return 4;
}

bool prefix_matches(const unsigned char* a, const unsigned char* b, int bits) {
  int whole = bits / 8;
  if (std::memcmp(a, b, size_t(whole)) != 0) return false;
  int rest = bits % 8;
  if (rest == 0) return true;
  unsigned char mask = static_cast<unsigned char>(0xFF << (8 - rest));
  return (a[whole] & mask) == (b[whole] & mask);
}

}  // namespace

size_t proxy_header_length(const unsigned char fixed[PROXY_FIXED_BYTES]) {
  if (std::memcmp(fixed, SIGNATURE, sizeof SIGNATURE) != 0) return 0;
  if ((fixed[12] & 0xF0) != 0x20) return 0;
  size_t length = PROXY_FIXED_BYTES + ((size_t(fixed[14]) << 8) | fixed[15]);
  return length <= PROXY_MAX_BYTES ? length : 0;
}

ProxySource proxy_header_source(const unsigned char* header, size_t length, std::string& address) {
  if (length < PROXY_FIXED_BYTES || proxy_header_length(header) != length) return ProxySource::INVALID;
  if (header[12] == COMMAND_LOCAL) return ProxySource::LOCAL;
  if (header[12] != COMMAND_PROXY) return ProxySource::INVALID;
  const unsigned char* body = header + PROXY_FIXED_BYTES;
  size_t body_length = length - PROXY_FIXED_BYTES;
  char text[INET6_ADDRSTRLEN] = {};
  if (header[13] == TCP_OVER_IPV4 && body_length >= IPV4_ADDRESSES) {
    inet_ntop(AF_INET, body, text, sizeof text);
  } else if (header[13] == TCP_OVER_IPV6 && body_length >= IPV6_ADDRESSES) {
    inet_ntop(AF_INET6, body, text, sizeof text);
  } else {
    return ProxySource::INVALID;
  }
  address = text;
  return ProxySource::CLIENT;
}

bool parse_cidr(const std::string& text, Cidr& out) {
  size_t slash = text.find('/');
  std::string address = text.substr(0, slash);
  out = Cidr{};
  out.family = address_bytes(address, out.bytes);
  if (out.family == 0) return false;
  int top = out.family == 4 ? 32 : 128;
  out.prefix_bits = top;
  if (slash == std::string::npos) return true;
  std::string bits = text.substr(slash + 1);
  if (bits.empty() || bits.size() > 3 || bits.find_first_not_of("0123456789") != std::string::npos) return false;
  out.prefix_bits = std::stoi(bits);
  return out.prefix_bits <= top;
}

bool address_in(const std::string& address, const std::vector<Cidr>& networks) {
  unsigned char bytes[16] = {};
  int family = address_bytes(address, bytes);
  for (const Cidr& network : networks) {
    if (network.family == family && prefix_matches(bytes, network.bytes, network.prefix_bits)) return true;
  }
  return false;
}
