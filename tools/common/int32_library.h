#pragma once
// A pass-thru library that takes every J2534 integer as 32 bits (the libraries that Linux
// descriptor files name), called by a program whose `unsigned long` is 64 bits: its exports are
// presented as the usual PassThruFunctions, each call converting the integers, the messages and the
// standard IOCTL records on the way in and out. A value that does not fit in 32 bits is refused
// with ERR_FAILED and a last-error text saying so. One such library is bound per process.
#include <string>

#include "common/passthru_library.h"

namespace qlq {

// Binds the 16 exports of `module`. False when one is missing (*missing lists them) or another
// library is bound already (*missing then is empty).
bool BindInt32Library(ModuleHandle module, std::string* missing);
// The converting functions of the bound library.
PassThruFunctions Int32LibraryFunctions();
void UnbindInt32Library();

}  // namespace qlq
