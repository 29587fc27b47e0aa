/*
 * qlq432 — SAE J2534-1 (04.04) pass-thru interface of the Quillon Q4 vehicle interface.
 *
 * The functions, constants and records an application needs to use qlq432.dll (32-bit Windows)
 * or libqlq432.so (Linux). The records use the standard's `unsigned long` fields: 32 bits on
 * Windows, 64 bits on LP64 Linux, which is the layout Linux J2534 applications already use.
 */
#ifndef QLQ432_J2534_H
#define QLQ432_J2534_H

#if defined(_WIN32)
/* Both the declarations and the function pointer types carry this convention. On 32-bit Windows a
   __stdcall callee removes its arguments from the stack, so a caller built with another convention
   would corrupt it. */
#define QLQ_J2534_API __stdcall
#else
#define QLQ_J2534_API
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

/* One message in either direction. With 32-bit longs a record is 6 x 4 + 4128 = 4152 bytes, with
   64-bit longs 6 x 8 + 4128 = 4176, so caller and library must agree on the width or arrays are
   stepped through wrongly. */
typedef struct {
    unsigned long ProtocolID;
    unsigned long RxStatus;
    unsigned long TxFlags;
    /* Microseconds. In a 32-bit field it wraps after about 71.6 minutes, so intervals should be
       taken by unsigned subtraction. */
    unsigned long Timestamp;
    unsigned long DataSize;
    unsigned long ExtraDataIndex;
    unsigned char Data[PASSTHRU_MSG_DATA_SIZE];
} PASSTHRU_MSG;

typedef struct {
    unsigned long Parameter;
    unsigned long Value;
} SCONFIG;

/* Refers to the caller's array and does not own it; ConfigPtr must lead to at least NumOfParams
   entries for the length of the call. */
typedef struct {
    unsigned long NumOfParams;
    SCONFIG* ConfigPtr;
} SCONFIG_LIST;

typedef struct {
    unsigned long NumOfBytes;
    unsigned char* BytePtr;
} SBYTE_ARRAY;

/* The sixteen exports. Ordinals on Windows: 1 to 14 in this order, then 100 and 101. */
long QLQ_J2534_API PassThruOpen(void* pName, unsigned long* pDeviceID);
long QLQ_J2534_API PassThruClose(unsigned long DeviceID);
long QLQ_J2534_API PassThruConnect(unsigned long DeviceID, unsigned long ProtocolID, unsigned long Flags,
                                   unsigned long BaudRate, unsigned long* pChannelID);
long QLQ_J2534_API PassThruDisconnect(unsigned long ChannelID);
/* pNumMsgs holds the room in pMsg on entry and the number of messages stored on return. Timeout is
   in milliseconds. */
long QLQ_J2534_API PassThruReadMsgs(unsigned long ChannelID, PASSTHRU_MSG* pMsg, unsigned long* pNumMsgs,
                                    unsigned long Timeout);
/* pNumMsgs goes in as the number of messages to send and comes back as the number accepted, so set
   it again before each call. */
long QLQ_J2534_API PassThruWriteMsgs(unsigned long ChannelID, PASSTHRU_MSG* pMsg, unsigned long* pNumMsgs,
                                     unsigned long Timeout);
long QLQ_J2534_API PassThruStartPeriodicMsg(unsigned long ChannelID, PASSTHRU_MSG* pMsg, unsigned long* pMsgID,
                                            unsigned long TimeInterval);
long QLQ_J2534_API PassThruStopPeriodicMsg(unsigned long ChannelID, unsigned long MsgID);
/* A message matches when its bytes ANDed with the mask equal the pattern. Mask FF FF FF FF with
   pattern 00 00 01 23 picks identifier 0x123, while an all-zero mask and pattern match every
   identifier. */
long QLQ_J2534_API PassThruStartMsgFilter(unsigned long ChannelID, unsigned long FilterType,
                                          PASSTHRU_MSG* pMaskMsg, PASSTHRU_MSG* pPatternMsg,
                                          PASSTHRU_MSG* pFlowControlMsg, unsigned long* pFilterID);
long QLQ_J2534_API PassThruStopMsgFilter(unsigned long ChannelID, unsigned long FilterID);
long QLQ_J2534_API PassThruSetProgrammingVoltage(unsigned long DeviceID, unsigned long PinNumber,
                                                 unsigned long Voltage);
long QLQ_J2534_API PassThruReadVersion(unsigned long DeviceID, char* pFirmwareVersion, char* pDllVersion,
                                       char* pApiVersion);
long QLQ_J2534_API PassThruGetLastError(char* pErrorDescription);
/* IoctlID decides what pInput and pOutput must point to: SET_CONFIG, for one, reads an
   SCONFIG_LIST and takes a null pOutput. The compiler cannot check this through void*. */
long QLQ_J2534_API PassThruIoctl(unsigned long ChannelID, unsigned long IoctlID, void* pInput, void* pOutput);
long QLQ_J2534_API OVJ2534_PassThruReadMsgsEx(unsigned long ChannelID, PASSTHRU_MSG* pMsg,
                                              unsigned long* pNumMsgs, unsigned long Timeout,
                                              unsigned long ReadFlags);
long QLQ_J2534_API OVJ2534_PassThruWriteMsgsEx(unsigned long ChannelID, PASSTHRU_MSG* pMsg,
                                               unsigned long* pNumMsgs, unsigned long Timeout,
                                               unsigned long WriteFlags);

/* Pointer types for applications that load the library at run time. */
typedef long(QLQ_J2534_API* PassThruOpenFn)(void*, unsigned long*);
/* These types must keep the same parameters and order as the declarations above, since a pointer
   looked up by name is cast without any check by the compiler. */
typedef long(QLQ_J2534_API* PassThruCloseFn)(unsigned long);
typedef long(QLQ_J2534_API* PassThruConnectFn)(unsigned long, unsigned long, unsigned long, unsigned long,
                                               unsigned long*);
typedef long(QLQ_J2534_API* PassThruDisconnectFn)(unsigned long);
typedef long(QLQ_J2534_API* PassThruReadMsgsFn)(unsigned long, PASSTHRU_MSG*, unsigned long*, unsigned long);
typedef long(QLQ_J2534_API* PassThruWriteMsgsFn)(unsigned long, PASSTHRU_MSG*, unsigned long*, unsigned long);
typedef long(QLQ_J2534_API* PassThruStartPeriodicMsgFn)(unsigned long, PASSTHRU_MSG*, unsigned long*,
                                                        unsigned long);
typedef long(QLQ_J2534_API* PassThruStopPeriodicMsgFn)(unsigned long, unsigned long);
typedef long(QLQ_J2534_API* PassThruStartMsgFilterFn)(unsigned long, unsigned long, PASSTHRU_MSG*,
                                                      PASSTHRU_MSG*, PASSTHRU_MSG*, unsigned long*);
typedef long(QLQ_J2534_API* PassThruStopMsgFilterFn)(unsigned long, unsigned long);
typedef long(QLQ_J2534_API* PassThruSetProgrammingVoltageFn)(unsigned long, unsigned long, unsigned long);
typedef long(QLQ_J2534_API* PassThruReadVersionFn)(unsigned long, char*, char*, char*);
typedef long(QLQ_J2534_API* PassThruGetLastErrorFn)(char*);
typedef long(QLQ_J2534_API* PassThruIoctlFn)(unsigned long, unsigned long, void*, void*);
typedef long(QLQ_J2534_API* PassThruReadMsgsExFn)(unsigned long, PASSTHRU_MSG*, unsigned long*, unsigned long,
                                                  unsigned long);
typedef long(QLQ_J2534_API* PassThruWriteMsgsExFn)(unsigned long, PASSTHRU_MSG*, unsigned long*, unsigned long,
                                                   unsigned long);

#ifdef __cplusplus
}
#endif

#endif /* QLQ432_J2534_H */
