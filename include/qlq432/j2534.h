/*
 * qlq432 — SAE J2534-1 (04.04) pass-thru interface of the Quillon Q4 vehicle interface.
 *
 * The functions, constants and records an application needs to use qlq432.dll / qlq464.dll
 * (Windows) or one of the two Linux libraries. Every J2534 integer of the API (arguments, record
 * fields, output variables) is a QLQ_ULONG and every status a QLQ_LONG:
 *
 *   Windows            `unsigned long` / `long`, 32 bits, as the standard defines them.
 *   libqlq432.so       `unsigned long` / `long` of the platform: 64 bits on LP64 Linux. The library
 *                      for programs that include a J2534 header and load a library by path, such as
 *                      Qt's passthrucan plugin (QtSerialBus).
 *   libqlq432u32.so    uint32_t / int32_t, pointers of native size, a 24-byte PASSTHRU_MSG header:
 *                      the library for applications that find drivers through the descriptor files
 *                      in ~/.passthru ("FUNCTION_LIB" names it; `j2534 register` writes ours).
 *
 * A C or C++ client of libqlq432u32.so defines QLQ_J2534_INT32 before it includes this header (or
 * passes -DQLQ_J2534_INT32); without it the records and prototypes are those of libqlq432.so.
 */
#ifndef QLQ432_J2534_H
#define QLQ432_J2534_H

#if defined(_WIN32)
#define QLQ_J2534_API __stdcall
#else
#define QLQ_J2534_API
#endif

#if defined(QLQ_J2534_INT32) && !defined(_WIN32)
#include <stdint.h>
typedef uint32_t QLQ_ULONG;
typedef int32_t QLQ_LONG;
#else
typedef unsigned long QLQ_ULONG;
typedef long QLQ_LONG;
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Protocol identifiers */
#define J1850VPW 0x01
#define J1850PWM 0x02
#define ISO9141 0x03
#define ISO14230 0x04
/* Data begins with the identifier in four bytes, high byte first, so a frame with 8 payload bytes
   has DataSize 12. */
#define CAN 0x05
#define ISO15765 0x06
#define SCI_A_ENGINE 0x07
#define SCI_A_TRANS 0x08
#define SCI_B_ENGINE 0x09
#define SCI_B_TRANS 0x0A

/* IoctlID values */
#define GET_CONFIG 0x01
#define SET_CONFIG 0x02
/* Takes a device ID in the ChannelID argument and writes millivolts to the unsigned long at
   pOutput. */
#define READ_VBATT 0x03
#define FIVE_BAUD_INIT 0x04
#define FAST_INIT 0x05
/* 0x06 has no name in this list, so the values must not be treated as a dense table. */
#define CLEAR_TX_BUFFER 0x07
#define CLEAR_RX_BUFFER 0x08
#define CLEAR_PERIODIC_MSGS 0x09
#define CLEAR_MSG_FILTERS 0x0A
#define CLEAR_FUNCT_MSG_LOOKUP_TABLE 0x0B
#define ADD_TO_FUNCT_MSG_LOOKUP_TABLE 0x0C
#define DELETE_FROM_FUNCT_MSG_LOOKUP_TABLE 0x0D
#define READ_PROG_VOLTAGE 0x0E

/* Configuration parameters (GET_CONFIG / SET_CONFIG) */
#define DATA_RATE 0x01
#define LOOPBACK 0x03
#define NODE_ADDRESS 0x04
#define NETWORK_LINE 0x05
#define P1_MIN 0x06
#define P1_MAX 0x07
#define P2_MIN 0x08
#define P2_MAX 0x09
#define P3_MIN 0x0A
#define P3_MAX 0x0B
#define P4_MIN 0x0C
#define P4_MAX 0x0D
#define W1 0x0E
#define W2 0x0F
#define W3 0x10
#define W4 0x11
#define W5 0x12
#define TIDLE 0x13
#define TINIL 0x14
#define TWUP 0x15
#define PARITY 0x16
#define BIT_SAMPLE_POINT 0x17
#define SYNC_JUMP_WIDTH 0x18
/* Numbers do not follow names here: W1 to W5 run from 0x0E to 0x12, while W0 is 0x19. */
#define W0 0x19
#define T1_MAX 0x1A
#define T2_MAX 0x1B
#define T4_MAX 0x1C
#define T5_MAX 0x1D
#define ISO15765_BS 0x1E
#define ISO15765_STMIN 0x1F
#define DATA_BITS 0x20
#define FIVE_BAUD_MOD 0x21
/* ISO15765_BS and ISO15765_STMIN go out in flow control frames when receiving; BS_TX and STMIN_TX
   apply to segmented transmission. */
#define BS_TX 0x22
#define STMIN_TX 0x23
#define T3_MAX 0x24
#define ISO15765_WFT_MAX 0x25

/* PassThruConnect flags */
#define CAN_29BIT_ID 0x00000100
#define ISO9141_NO_CHECKSUM 0x00000200
/* These flags are single bits and combine with OR; CAN_ID_BOTH together with CAN_29BIT_ID gives
   0x900. */
#define CAN_ID_BOTH 0x00000800
#define ISO9141_K_LINE_ONLY 0x00001000

/* RxStatus bits */
#define TX_MSG_TYPE 0x00000001
#define START_OF_MESSAGE 0x00000002
#define RX_BREAK 0x00000004
#define TX_INDICATION 0x00000008
#define ISO15765_PADDING_ERROR 0x00000010
#define ISO15765_ADDR_TYPE 0x00000080
/* CAN_29BIT_ID (0x100) is also an RxStatus and TxFlags bit */

/* TxFlags bits */
#define ISO15765_FRAME_PAD 0x00000040
/* Shares 0x200 with ISO9141_NO_CHECKSUM without clashing, because one belongs in TxFlags and the
   other in the connect flags. */
#define WAIT_P3_MIN_ONLY 0x00000200
#define SW_CAN_HV_TX 0x00000400
#define SCI_MODE 0x00400000
#define SCI_TX_VOLTAGE 0x00800000

/* Filter types */
#define PASS_FILTER 0x01
#define BLOCK_FILTER 0x02
#define FLOW_CONTROL_FILTER 0x03

/* Programming voltage */
#define SHORT_TO_GROUND 0xFFFFFFFE
/* A marker, not a voltage in millivolts. The constant has type unsigned int, so with a 64-bit
   unsigned long it becomes 4294967295 and does not equal ~0UL. */
#define VOLTAGE_OFF 0xFFFFFFFF

/* Status codes */
#define STATUS_NOERROR 0x00
#define ERR_NOT_SUPPORTED 0x01
#define ERR_INVALID_CHANNEL_ID 0x02
#define ERR_INVALID_PROTOCOL_ID 0x03
#define ERR_NULL_PARAMETER 0x04
#define ERR_INVALID_IOCTL_VALUE 0x05
#define ERR_INVALID_FLAGS 0x06
#define ERR_FAILED 0x07
#define ERR_DEVICE_NOT_CONNECTED 0x08
/* A read may report this and still have delivered fewer messages than asked for, so the returned
   count needs checking as well. */
#define ERR_TIMEOUT 0x09
#define ERR_INVALID_MSG 0x0A
#define ERR_INVALID_TIME_INTERVAL 0x0B
#define ERR_EXCEEDED_LIMIT 0x0C
#define ERR_INVALID_MSG_ID 0x0D
#define ERR_DEVICE_IN_USE 0x0E
#define ERR_INVALID_IOCTL_ID 0x0F
#define ERR_BUFFER_EMPTY 0x10
#define ERR_BUFFER_FULL 0x11
#define ERR_BUFFER_OVERFLOW 0x12
#define ERR_PIN_INVALID 0x13
#define ERR_CHANNEL_IN_USE 0x14
#define ERR_MSG_PROTOCOL_ID 0x15
#define ERR_INVALID_FILTER_ID 0x16
#define ERR_NO_FLOW_CONTROL 0x17
#define ERR_NOT_UNIQUE 0x18
#define ERR_INVALID_BAUDRATE 0x19
#define ERR_INVALID_DEVICE_ID 0x1A

/* The device type of the Quillon Q4, the only one PassThruOpen accepts */
#define QLQ_DEVICE_TYPE_Q4 0x00003001

/* Sizes of the caller's buffers */
#define PASSTHRU_MSG_DATA_SIZE 4128
/* The calls that fill such buffers take no length, so each buffer must have the full 80 bytes. */
#define J2534_TEXT_BUFFER_SIZE 80 /* version texts and the error description */

typedef struct {
    QLQ_ULONG ProtocolID;
    QLQ_ULONG RxStatus;
    QLQ_ULONG TxFlags;
    QLQ_ULONG Timestamp;
    QLQ_ULONG DataSize;
    QLQ_ULONG ExtraDataIndex;
    unsigned char Data[PASSTHRU_MSG_DATA_SIZE];
} PASSTHRU_MSG;

typedef struct {
    QLQ_ULONG Parameter;
    QLQ_ULONG Value;
} SCONFIG;

typedef struct {
    QLQ_ULONG NumOfParams;
    SCONFIG* ConfigPtr;
} SCONFIG_LIST;

typedef struct {
    QLQ_ULONG NumOfBytes;
    unsigned char* BytePtr;
} SBYTE_ARRAY;

/* The sixteen exports. Ordinals on Windows: 1 to 14 in this order, then 100 and 101. */
QLQ_LONG QLQ_J2534_API PassThruOpen(void* pName, QLQ_ULONG* pDeviceID);
QLQ_LONG QLQ_J2534_API PassThruClose(QLQ_ULONG DeviceID);
QLQ_LONG QLQ_J2534_API PassThruConnect(QLQ_ULONG DeviceID, QLQ_ULONG ProtocolID, QLQ_ULONG Flags,
                                       QLQ_ULONG BaudRate, QLQ_ULONG* pChannelID);
QLQ_LONG QLQ_J2534_API PassThruDisconnect(QLQ_ULONG ChannelID);
QLQ_LONG QLQ_J2534_API PassThruReadMsgs(QLQ_ULONG ChannelID, PASSTHRU_MSG* pMsg, QLQ_ULONG* pNumMsgs,
                                        QLQ_ULONG Timeout);
QLQ_LONG QLQ_J2534_API PassThruWriteMsgs(QLQ_ULONG ChannelID, PASSTHRU_MSG* pMsg, QLQ_ULONG* pNumMsgs,
                                         QLQ_ULONG Timeout);
QLQ_LONG QLQ_J2534_API PassThruStartPeriodicMsg(QLQ_ULONG ChannelID, PASSTHRU_MSG* pMsg, QLQ_ULONG* pMsgID,
                                                QLQ_ULONG TimeInterval);
QLQ_LONG QLQ_J2534_API PassThruStopPeriodicMsg(QLQ_ULONG ChannelID, QLQ_ULONG MsgID);
QLQ_LONG QLQ_J2534_API PassThruStartMsgFilter(QLQ_ULONG ChannelID, QLQ_ULONG FilterType,
                                              PASSTHRU_MSG* pMaskMsg, PASSTHRU_MSG* pPatternMsg,
                                              PASSTHRU_MSG* pFlowControlMsg, QLQ_ULONG* pFilterID);
QLQ_LONG QLQ_J2534_API PassThruStopMsgFilter(QLQ_ULONG ChannelID, QLQ_ULONG FilterID);
QLQ_LONG QLQ_J2534_API PassThruSetProgrammingVoltage(QLQ_ULONG DeviceID, QLQ_ULONG PinNumber,
                                                     QLQ_ULONG Voltage);
QLQ_LONG QLQ_J2534_API PassThruReadVersion(QLQ_ULONG DeviceID, char* pFirmwareVersion, char* pDllVersion,
                                           char* pApiVersion);
QLQ_LONG QLQ_J2534_API PassThruGetLastError(char* pErrorDescription);
QLQ_LONG QLQ_J2534_API PassThruIoctl(QLQ_ULONG ChannelID, QLQ_ULONG IoctlID, void* pInput, void* pOutput);
QLQ_LONG QLQ_J2534_API OVJ2534_PassThruReadMsgsEx(QLQ_ULONG ChannelID, PASSTHRU_MSG* pMsg,
                                                  QLQ_ULONG* pNumMsgs, QLQ_ULONG Timeout,
                                                  QLQ_ULONG ReadFlags);
QLQ_LONG QLQ_J2534_API OVJ2534_PassThruWriteMsgsEx(QLQ_ULONG ChannelID, PASSTHRU_MSG* pMsg,
                                                   QLQ_ULONG* pNumMsgs, QLQ_ULONG Timeout,
                                                   QLQ_ULONG WriteFlags);

/* Pointer types for applications that load the library at run time. */
typedef QLQ_LONG(QLQ_J2534_API* PassThruOpenFn)(void*, QLQ_ULONG*);
typedef QLQ_LONG(QLQ_J2534_API* PassThruCloseFn)(QLQ_ULONG);
typedef QLQ_LONG(QLQ_J2534_API* PassThruConnectFn)(QLQ_ULONG, QLQ_ULONG, QLQ_ULONG, QLQ_ULONG, QLQ_ULONG*);
typedef QLQ_LONG(QLQ_J2534_API* PassThruDisconnectFn)(QLQ_ULONG);
typedef QLQ_LONG(QLQ_J2534_API* PassThruReadMsgsFn)(QLQ_ULONG, PASSTHRU_MSG*, QLQ_ULONG*, QLQ_ULONG);
typedef QLQ_LONG(QLQ_J2534_API* PassThruWriteMsgsFn)(QLQ_ULONG, PASSTHRU_MSG*, QLQ_ULONG*, QLQ_ULONG);
typedef QLQ_LONG(QLQ_J2534_API* PassThruStartPeriodicMsgFn)(QLQ_ULONG, PASSTHRU_MSG*, QLQ_ULONG*, QLQ_ULONG);
typedef QLQ_LONG(QLQ_J2534_API* PassThruStopPeriodicMsgFn)(QLQ_ULONG, QLQ_ULONG);
typedef QLQ_LONG(QLQ_J2534_API* PassThruStartMsgFilterFn)(QLQ_ULONG, QLQ_ULONG, PASSTHRU_MSG*, PASSTHRU_MSG*,
                                                          PASSTHRU_MSG*, QLQ_ULONG*);
typedef QLQ_LONG(QLQ_J2534_API* PassThruStopMsgFilterFn)(QLQ_ULONG, QLQ_ULONG);
typedef QLQ_LONG(QLQ_J2534_API* PassThruSetProgrammingVoltageFn)(QLQ_ULONG, QLQ_ULONG, QLQ_ULONG);
typedef QLQ_LONG(QLQ_J2534_API* PassThruReadVersionFn)(QLQ_ULONG, char*, char*, char*);
typedef QLQ_LONG(QLQ_J2534_API* PassThruGetLastErrorFn)(char*);
typedef QLQ_LONG(QLQ_J2534_API* PassThruIoctlFn)(QLQ_ULONG, QLQ_ULONG, void*, void*);
typedef QLQ_LONG(QLQ_J2534_API* PassThruReadMsgsExFn)(QLQ_ULONG, PASSTHRU_MSG*, QLQ_ULONG*, QLQ_ULONG,
                                                      QLQ_ULONG);
typedef QLQ_LONG(QLQ_J2534_API* PassThruWriteMsgsExFn)(QLQ_ULONG, PASSTHRU_MSG*, QLQ_ULONG*, QLQ_ULONG,
                                                       QLQ_ULONG);

#ifdef __cplusplus
}
#endif

#endif /* QLQ432_J2534_H */
