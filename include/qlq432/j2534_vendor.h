/*
 * qlq432 — vendor IOCTLs of the Quillon Q4 vehicle interface.
 *
 * The IoctlID values beyond the standard set and the records their pInput and pOutput point to.
 * Unlike the standard records, these have one fixed layout on every platform: packed, every
 * integer an unsigned 32-bit little-endian field, texts zero-terminated bytes. The static checks at
 * the end keep the sizes and offsets the device's applications rely on.
 *
 * The IOCTLs that take or give a single number point to a uint32_t, not to an unsigned long (which
 * is 64 bits on LP64 Linux): the command identifier of the out-of-band register and unregister, the
 * time-out in milliseconds of the out-of-band query, the PID count, key and selector of the fleet
 * logger, the J1850 break parameter and the waveform analysis enable value. The start and stop of
 * fleet-logger streaming take no pointers at all.
 */
#ifndef QLQ432_J2534_VENDOR_H
#define QLQ432_J2534_VENDOR_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Device information and user data storage */
#define HBX_IOCTL_GET_DEVICE_INFO 0xF0AB0001
#define HBX_IOCTL_GET_USER_DATA_STORAGE_INFO 0xF0AB0002
#define HBX_IOCTL_GET_USER_DATA_ITEM_SIZE 0xF0AB0003
#define HBX_IOCTL_READ_USER_DATA_ITEM 0xF0AB0004
#define HBX_IOCTL_WRITE_USER_DATA_ITEM 0xF0AB0005
#define HBX_IOCTL_ERASE_USER_DATA_ITEM 0xF0AB0006
#define HBX_IOCTL_REFORMAT_USER_DATA_STORAGE_AREA 0xF0AB000D

/* Bus statistics, J1850 active break, waveform analysis (channel IOCTLs) */
#define HBX_IOCTL_GET_J1850_VPW_STATS 0xF0AB0007
#define HBX_IOCTL_GET_CAN_STATS 0xF0AB0008
#define HBX_IOCTL_GENERATE_J1850_ACTIVE_BREAK 0xF0AB000E
#define HBX_IOCTL_GET_J1850_PWM_STATS 0xF0AB000F
#define OV_IOCTL_ENABLE_PROTOCOL_WAVEFORM_ANALYSIS 0xF0AB0010

/* Display and PID information */
#define HBX_IOCTL_GET_ORVANE_INFO 0xF0AB0009
#define HBX_IOCTL_GET_ORVANE_DISPLAY_INFO 0xF0AB000A
#define HBX_IOCTL_GET_ORVANE_PID_INFO 0xF0AB000B
#define HBX_IOCTL_GET_ORVANE_DEFAULT_PAGE_DEFINITION 0xF0AB000C

/* Fleet logger */
#define OV_IOCTL_FLEETLOGGER_GET_PID_COUNT 0xF0AB0020
#define OV_IOCTL_FLEETLOGGER_DELETE_ALL_PIDS 0xF0AB0021
#define OV_IOCTL_FLEETLOGGER_DELETE_SINGLE_PID 0xF0AB0022
#define OV_IOCTL_FLEETLOGGER_GET_PID_KEY 0xF0AB0023
#define OV_IOCTL_FLEETLOGGER_GET_PID_KEY_LIST 0xF0AB0024
#define OV_IOCTL_FLEETLOGGER_ADD_PID 0xF0AB0025
#define OV_IOCTL_FLEETLOGGER_START_DATA_STREAMING 0xF0AB0026
#define OV_IOCTL_FLEETLOGGER_STOP_DATA_STREAMING 0xF0AB0027

/* Device-initiated (out-of-band) commands */
#define OV_IOCTL_REGISTER_OUT_OF_BAND_COMMAND 0xF0AB0050
#define OV_IOCTL_UNREGISTER_OUT_OF_BAND_COMMAND 0xF0AB0051
#define OV_IOCTL_UNREGISTER_ALL_OUT_OF_BAND_COMMANDS 0xF0AB0052
#define OV_IOCTL_QUERY_OUT_OF_BAND_COMMAND 0xF0AB0053

/* The command code of the device's fleet-logger PID value packets, for out-of-band registration. */
#define OV_FLEETLOGGER_PID_VALUE_COMMAND 0x0040

#define OV_OUT_OF_BAND_DATA_SIZE 1024
#define OV_FLEETLOGGER_MAX_PID_KEYS 1024
#define OV_FLEETLOGGER_PID_DEFINITION_WORDS 13
#define OV_FLEETLOGGER_PID_TEXT_SIZE 256
#define HBX_USER_DATA_ITEM_BUFFER_SIZE 1024

#pragma pack(push, 1)

/* Output of OV_IOCTL_QUERY_OUT_OF_BAND_COMMAND; the application sets StructRevision to 1. */
typedef struct {
    uint32_t StructRevision;
    uint32_t CommandIdentifier;
    uint32_t DataLength;
    uint8_t Data[OV_OUT_OF_BAND_DATA_SIZE];
} OV_OUT_OF_BAND_COMMAND;

/* Input of OV_IOCTL_FLEETLOGGER_ADD_PID. The library reads Text up to its zero byte only, so an
 * application may pass a longer record that begins like this one. */
typedef struct {
    uint32_t StructRevision;
    uint32_t Definition[OV_FLEETLOGGER_PID_DEFINITION_WORDS];
    char Text[OV_FLEETLOGGER_PID_TEXT_SIZE];
} OV_FLEETLOGGER_PID;

/* Output of OV_IOCTL_FLEETLOGGER_GET_PID_KEY_LIST. */
typedef struct {
    uint32_t StructRevision;
    uint32_t PidKeyCount;
    uint32_t PidKeys[OV_FLEETLOGGER_MAX_PID_KEYS];
} OV_FLEETLOGGER_PID_KEY_LIST;

typedef struct {
    uint32_t Signature;
    uint32_t ApiRevision;
    char ManufacturerName[65];
    char ProductName[33];
    char ModelNumber[33];
    char SerialNumber[33];
    char HardwareId[33];
    uint8_t Padding[3];
    uint32_t DeviceType;
    uint8_t Reserved[512];
} HBX_DEVICE_INFO;

typedef struct {
    uint32_t TotalBlockCount;
    uint32_t FreeBlockCount;
    uint32_t UsedBlockCount;
    uint32_t ReservedBlockCount;
    uint32_t BadBlockCount;
    uint32_t StoredDataItemCount;
    uint8_t Reserved[256];
} HBX_USER_DATA_STORAGE_INFO;

typedef struct {
    uint32_t DataItemIdentifier;
    uint32_t DataItemSize;
    uint8_t DataItemBuffer[HBX_USER_DATA_ITEM_BUFFER_SIZE];
} HBX_USER_DATA_ITEM;

typedef struct {
    uint32_t StructRevision;
    uint32_t PendingRxCount;
    uint32_t PendingTxCount;
    uint32_t RxBufferOverflowCount;
    uint32_t TxBufferOverflowCount;
    uint32_t numJ1850MessagesReceivedTotal;
    uint32_t numJ1850MessagesTransmittedTotal;
    uint32_t numJ1850MessagesBadCRC;
    uint32_t rxBufferHighWaterMark;
    uint32_t txBufferHighWaterMark;
    uint32_t numTimesBreakDetected;
    uint32_t numTimesLostArbitration;
    uint32_t numTimesLostArbitrationDuringEOD;
    uint32_t numTimesTooManyBytesReceived;
    uint32_t numTimesShortSOFReceived;
    uint32_t numTimesLongSOFReceived;
    uint32_t numTimesPulseTooShort;
    uint32_t numTimesPulseTooLong;
    uint32_t numTimesShortDataReceived;
    uint32_t numTimesEmptyDataReceived;
    uint32_t numTimesBusActiveEODReceived;
    uint32_t numTimesShortEODReceived;
    uint32_t numTimesIFRReceived;
    uint32_t numTimesShortNBReceived;
    uint32_t numTimesLongNBReceived;
    uint32_t numFiltersUsed;
    uint32_t numMessagesRejectedByFilter;
    uint32_t numHardwareVoltageFaults; /* revision 2 only; 0 for revision 1 */
    uint8_t Reserved[252];
} HBX_J1850_VPW_STATS;

typedef struct {
    uint32_t StructRevision;
    uint32_t PendingRxCount;
    uint32_t PendingTxCount;
    uint32_t RxBufferOverflowCount;
    uint32_t TxBufferOverflowCount;
    uint32_t numJ1850MessagesReceivedTotal;
    uint32_t numJ1850MessagesTransmittedTotal;
    uint32_t numJ1850SuccessfulTransmitsWithoutIFR;
    uint32_t numJ1850MessagesBadCRC;
    uint32_t rxBufferHighWaterMark;
    uint32_t txBufferHighWaterMark;
    uint32_t numTimesRxInputCaptureBufferOverflowOccurred;
    uint32_t numTimesBreakDetected;
    uint32_t numTimesLostArbitration;
    uint32_t numTimesLostArbitrationDuringEOD;
    uint32_t numTimesTooManyBytesReceived;
    uint32_t numTimesShortSOFReceived;
    uint32_t numTimesLongActiveSOFReceived;
    uint32_t numTimesLongPassiveSOFReceived;
    uint32_t numTimesPulseTooShort;
    uint32_t numTimesPulseTooLong;
    uint32_t numTimesBitTimeExceeded;
    uint32_t numTimesShortDataReceived;
    uint32_t numTimesEmptyDataReceived;
    uint32_t numTimesEODTooShort;
    uint32_t numTimesEOFTooShort;
    uint32_t numTimesSOFTooSoon;
    uint32_t numTimesIFRReceived;
    uint32_t numFiltersUsed;
    uint32_t numMessagesRejectedByFilter;
    uint32_t numHardwareVoltageFaults;
    uint8_t Reserved[256];
} HBX_J1850_PWM_STATS;

typedef struct {
    uint32_t RXCount;
    uint32_t TXCount;
    uint32_t rxBufferOverflowCount;
    uint32_t txBufferOverflowCount;
    uint32_t numCANMessagesReceivedTotal;
    uint32_t numCANMessagesTransmittedTotal;
    uint32_t rxBufferHighWaterMark;
    uint32_t txBufferHighWaterMark;
    uint32_t numFiltersUsed;
    uint8_t Reserved[256];
} HBX_CAN_STATS;

typedef struct {
    uint32_t StructRevision;
    uint32_t NanoSecondAccuracy;
    uint8_t Reserved[256];
} OV_WAVEFORM_ANALYSIS_INFO;

typedef struct {
    uint32_t SupportedVehicleDisplays;
    uint32_t VehiclePidCount;
    uint8_t Reserved[256];
} HBX_ORVANE_INFO;

typedef struct {
    uint32_t VehicleDisplay;
    uint32_t DefaultPageCount;
    uint32_t NumberOfLines;
    uint32_t LineCharacterCount;
    uint8_t Reserved[256];
} HBX_ORVANE_DISPLAY_INFO;

typedef struct {
    uint32_t PidIndex;
    uint32_t PidNumber;
    uint32_t DefaultPrecision;
    char Acronym[20];
    char Units[30];
    char Name[100];
    uint8_t Padding[2];
    uint8_t Reserved[256];
} HBX_ORVANE_PID_INFO;

typedef struct {
    uint32_t VehicleDisplay;
    uint32_t PageNumber;
    char PageDefinition[512];
    uint8_t Reserved[256];
} HBX_ORVANE_PAGE_DEFINITION;

#pragma pack(pop)

#ifdef __cplusplus
#define QLQ_VENDOR_STATIC_ASSERT(condition, message) static_assert(condition, message)
#else
#define QLQ_VENDOR_STATIC_ASSERT(condition, message) _Static_assert(condition, message)
#endif

QLQ_VENDOR_STATIC_ASSERT(sizeof(OV_OUT_OF_BAND_COMMAND) == 1036, "OV_OUT_OF_BAND_COMMAND size");
QLQ_VENDOR_STATIC_ASSERT(offsetof(OV_FLEETLOGGER_PID, Text) == 56, "OV_FLEETLOGGER_PID text offset");
QLQ_VENDOR_STATIC_ASSERT(sizeof(OV_FLEETLOGGER_PID_KEY_LIST) == 4104, "OV_FLEETLOGGER_PID_KEY_LIST size");
QLQ_VENDOR_STATIC_ASSERT(sizeof(HBX_DEVICE_INFO) == 724, "HBX_DEVICE_INFO size");
QLQ_VENDOR_STATIC_ASSERT(offsetof(HBX_DEVICE_INFO, ProductName) == 73, "HBX_DEVICE_INFO ProductName offset");
QLQ_VENDOR_STATIC_ASSERT(offsetof(HBX_DEVICE_INFO, DeviceType) == 208, "HBX_DEVICE_INFO DeviceType offset");
QLQ_VENDOR_STATIC_ASSERT(sizeof(HBX_USER_DATA_STORAGE_INFO) == 280, "HBX_USER_DATA_STORAGE_INFO size");
QLQ_VENDOR_STATIC_ASSERT(sizeof(HBX_USER_DATA_ITEM) == 1032, "HBX_USER_DATA_ITEM size");
QLQ_VENDOR_STATIC_ASSERT(sizeof(HBX_J1850_VPW_STATS) == 364, "HBX_J1850_VPW_STATS size");
QLQ_VENDOR_STATIC_ASSERT(offsetof(HBX_J1850_VPW_STATS, numHardwareVoltageFaults) == 108,
                         "HBX_J1850_VPW_STATS numHardwareVoltageFaults offset");
QLQ_VENDOR_STATIC_ASSERT(sizeof(HBX_J1850_PWM_STATS) == 380, "HBX_J1850_PWM_STATS size");
QLQ_VENDOR_STATIC_ASSERT(offsetof(HBX_J1850_PWM_STATS, numHardwareVoltageFaults) == 120,
                         "HBX_J1850_PWM_STATS numHardwareVoltageFaults offset");
QLQ_VENDOR_STATIC_ASSERT(sizeof(HBX_CAN_STATS) == 292, "HBX_CAN_STATS size");
QLQ_VENDOR_STATIC_ASSERT(sizeof(OV_WAVEFORM_ANALYSIS_INFO) == 264, "OV_WAVEFORM_ANALYSIS_INFO size");
QLQ_VENDOR_STATIC_ASSERT(sizeof(HBX_ORVANE_INFO) == 264, "HBX_ORVANE_INFO size");
QLQ_VENDOR_STATIC_ASSERT(sizeof(HBX_ORVANE_DISPLAY_INFO) == 272, "HBX_ORVANE_DISPLAY_INFO size");
QLQ_VENDOR_STATIC_ASSERT(sizeof(HBX_ORVANE_PID_INFO) == 420, "HBX_ORVANE_PID_INFO size");
QLQ_VENDOR_STATIC_ASSERT(offsetof(HBX_ORVANE_PID_INFO, Name) == 62, "HBX_ORVANE_PID_INFO Name offset");
QLQ_VENDOR_STATIC_ASSERT(sizeof(HBX_ORVANE_PAGE_DEFINITION) == 776, "HBX_ORVANE_PAGE_DEFINITION size");

#undef QLQ_VENDOR_STATIC_ASSERT

#ifdef __cplusplus
}
#endif

#endif /* QLQ432_J2534_VENDOR_H */
