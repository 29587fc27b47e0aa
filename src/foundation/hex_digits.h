#pragma once
// The digits of hexadecimal text, for every encoder, dump and formatter that writes it.

namespace qlq {

inline constexpr char kUpperHexDigits[] = "0123456789ABCDEF";
inline constexpr char kLowerHexDigits[] = "0123456789abcdef";

}  // namespace qlq
