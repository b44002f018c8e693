// Which addresses the new PC may connect to. The old PC is on the same home
// network, so the address the broker hands back must be a private one; an
// answer naming any other address (a public host, loopback, a broadcast) is
// treated as a failed claim, so that whoever answers for the broker cannot
// send the new PC, and the proof it carries, anywhere on the internet.
#pragma once

// True only for dotted-decimal IPv4 text of exactly four parts, each 0 to
// 255 written in one to three digits without a leading zero, with nothing
// before or after, that lies in 10.0.0.0/8, 172.16.0.0/12, 192.168.0.0/16,
// 100.64.0.0/10 or 169.254.0.0/16. Shorter, octal or hexadecimal forms
// ("10.1", "010.0.0.1", "0x0a.0.0.1"), which some parsers read as other
// addresses, are refused. A null pointer is refused.
bool is_private_ipv4(const char* dotted);
