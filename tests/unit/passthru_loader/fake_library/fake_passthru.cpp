// A stand-in pass-thru library whose every export answers its own ordinal, so a test can tell
// which function a resolved pointer really calls. Built with FAKE_PASSTHRU_PARTIAL it exports only
// the first two functions.
#include "qlq432/j2534.h"

extern "C" {

// Parameters are unnamed and untouched here and in the exports below, so a test may pass null
// pointers and zero handles.
long QLQ_J2534_API PassThruOpen(void*, unsigned long*) {
    return 1;
}
// PassThruDisconnect has the same signature, so the compiler would accept the two swapped; only
// the answers 2 and 4 tell them apart.
long QLQ_J2534_API PassThruClose(unsigned long) {
    return 2;
}
#ifndef FAKE_PASSTHRU_PARTIAL
// From here to the end of the conditional block the exports vanish in the partial build, which
// gives the loader a library that opens but lacks functions.
long QLQ_J2534_API PassThruConnect(unsigned long, unsigned long, unsigned long, unsigned long,
                                   unsigned long*) {
    return 3;
}
long QLQ_J2534_API PassThruDisconnect(unsigned long) {
    return 4;
}
long QLQ_J2534_API PassThruReadMsgs(unsigned long, PASSTHRU_MSG*, unsigned long*, unsigned long) {
    return 5;
}
// Shares its parameter types with PassThruReadMsgs and PassThruStartPeriodicMsg, so the answer is
// the only thing that exposes a mix-up.
long QLQ_J2534_API PassThruWriteMsgs(unsigned long, PASSTHRU_MSG*, unsigned long*, unsigned long) {
    return 6;
}
long QLQ_J2534_API PassThruStartPeriodicMsg(unsigned long, PASSTHRU_MSG*, unsigned long*, unsigned long) {
    return 7;
}
long QLQ_J2534_API PassThruStopPeriodicMsg(unsigned long, unsigned long) {
    return 8;
}
long QLQ_J2534_API PassThruStartMsgFilter(unsigned long, unsigned long, PASSTHRU_MSG*, PASSTHRU_MSG*,
                                          PASSTHRU_MSG*, unsigned long*) {
    return 9;
}
long QLQ_J2534_API PassThruStopMsgFilter(unsigned long, unsigned long) {
    return 10;
}
long QLQ_J2534_API PassThruSetProgrammingVoltage(unsigned long, unsigned long, unsigned long) {
    return 11;
}
long QLQ_J2534_API PassThruReadVersion(unsigned long, char*, char*, char*) {
    return 12;
}
// The buffer is left as the caller passed it; no text is written.
long QLQ_J2534_API PassThruGetLastError(char*) {
    return 13;
}
long QLQ_J2534_API PassThruIoctl(unsigned long, unsigned long, void*, void*) {
    return 14;
}
// The two extended functions answer 100 and 101, apart from the run of 1 to 14 above.
long QLQ_J2534_API OVJ2534_PassThruReadMsgsEx(unsigned long, PASSTHRU_MSG*, unsigned long*, unsigned long,
                                              unsigned long) {
    return 100;
}
long QLQ_J2534_API OVJ2534_PassThruWriteMsgsEx(unsigned long, PASSTHRU_MSG*, unsigned long*, unsigned long,
                                               unsigned long) {
    return 101;
}
#endif
}
