/*
 * Checks the conversion of ioctl arguments between the caller's records and the library's 32-bit
 * ones. Load builds the internal input and output for an ioctl number, the test stands in for the
 * handler by writing to them, and Store copies the answers back according to the status. Byte
 * arrays and vendor records reach the caller's memory directly, and values that do not fit make
 * Load fail.
 */
#include "api/ioctl_arguments.h"

#include <gtest/gtest.h>

namespace qlq {
namespace {

TEST(IoctlArguments, ConfigListIsCopiedInAndTheAnswersBack) {
    SCONFIG entries[2] = {{DATA_RATE, 0}, {LOOPBACK, 0}};
    SCONFIG_LIST list = {2, entries};
    IoctlArguments args;
    ASSERT_TRUE(args.Load(GET_CONFIG, &list, nullptr));
    auto* internal = static_cast<SConfigList*>(args.Input());
    // The handler must work on a separate record, since the caller's fields may be wider than the
    // internal ones.
    ASSERT_NE(static_cast<void*>(internal), static_cast<void*>(&list));
    ASSERT_EQ(internal->NumOfParams, 2u);
    EXPECT_EQ(internal->ConfigPtr[1].Parameter, uint32_t{LOOPBACK});
    internal->ConfigPtr[0].Value = 500000;  // what the handler received from the device
    args.Store(STATUS_NOERROR);
    EXPECT_EQ(entries[0].Value, 500000u);
    EXPECT_EQ(entries[1].Parameter, static_cast<QLQ_ULONG>(LOOPBACK));
}

TEST(IoctlArguments, MissingPointersStayMissing) {
    SCONFIG_LIST noArray = {3, nullptr};
    IoctlArguments args;
    ASSERT_TRUE(args.Load(SET_CONFIG, &noArray, nullptr));
    EXPECT_EQ(static_cast<SConfigList*>(args.Input())->ConfigPtr, nullptr);
    // The count stays 3 without an array, so the handler itself can see and refuse the missing
    // pointer.
    EXPECT_EQ(static_cast<SConfigList*>(args.Input())->NumOfParams, 3u);
    // Must cope with the null array: there is nowhere to copy to.
    args.Store(ERR_NULL_PARAMETER);

    for (uint32_t id : {GET_CONFIG, READ_VBATT, FIVE_BAUD_INIT, FAST_INIT, ADD_TO_FUNCT_MSG_LOOKUP_TABLE}) {
        SCOPED_TRACE(id);
        IoctlArguments none;
        ASSERT_TRUE(none.Load(id, nullptr, nullptr));
        EXPECT_EQ(none.Input(), nullptr);
        EXPECT_EQ(none.Output(), nullptr);
    }
}

TEST(IoctlArguments, VoltageIsWrittenOnlyOnSuccess) {
    QLQ_ULONG voltage = 7;
    IoctlArguments failed;
    ASSERT_TRUE(failed.Load(READ_VBATT, nullptr, &voltage));
    *static_cast<uint32_t*>(failed.Output()) = 12000;
    // 7 is a marker: the 12000 already in the internal output must not reach the caller after a
    // failure.
    failed.Store(ERR_FAILED);
    EXPECT_EQ(voltage, 7u);

    IoctlArguments read;
    ASSERT_TRUE(read.Load(READ_PROG_VOLTAGE, nullptr, &voltage));
    *static_cast<uint32_t*>(read.Output()) = 12000;
    read.Store(STATUS_NOERROR);
    EXPECT_EQ(voltage, 12000u);
}

TEST(IoctlArguments, ByteArraysKeepTheCallersBytes) {
    unsigned char address = 0x33;
    unsigned char keyWords[2] = {};
    SBYTE_ARRAY input = {1, &address};
    SBYTE_ARRAY output = {2, keyWords};
    IoctlArguments args;
    ASSERT_TRUE(args.Load(FIVE_BAUD_INIT, &input, &output));
    auto* out = static_cast<SByteArray*>(args.Output());
    // Only the record is converted and the pointer is the caller's own. The byte written below is
    // therefore visible at once, without a Store.
    EXPECT_EQ(static_cast<SByteArray*>(args.Input())->BytePtr, &address);
    EXPECT_EQ(out->NumOfBytes, 2u);
    out->BytePtr[1] = 0x8F;
    EXPECT_EQ(keyWords[1], 0x8F);
}

TEST(IoctlArguments, VendorRecordsPassUnchanged) {
    uint32_t record[4] = {};
    IoctlArguments args;
    ASSERT_TRUE(args.Load(0xF0AB0001, record, record + 2));
    EXPECT_EQ(args.Input(), record);
    EXPECT_EQ(args.Output(), record + 2);
}

TEST(IoctlArguments, FastInitMessagesAreConverted) {
    PASSTHRU_MSG request = {};
    request.ProtocolID = ISO14230;
    request.DataSize = 2;
    request.Data[1] = 0x81;
    PASSTHRU_MSG response = {};
    IoctlArguments args;
    ASSERT_TRUE(args.Load(FAST_INIT, &request, &response));
    // Data[1] lies within the DataSize of 2, so it has to be carried over.
    EXPECT_EQ(static_cast<PassThruMsg*>(args.Input())->Data[1], 0x81);
    auto* answer = static_cast<PassThruMsg*>(args.Output());
    answer->DataSize = 3;
    answer->RxStatus = 0x2;
    args.Store(STATUS_NOERROR);
    EXPECT_EQ(response.DataSize, 3u);
    EXPECT_EQ(response.RxStatus, 2u);
}

#if defined(__LP64__) && !defined(QLQ_J2534_INT32)
TEST(IoctlArguments, ValuesAbove32BitsAreRefused) {
    // Cut to 32 bits, this value would become 0.
    SCONFIG entry = {DATA_RATE, 0x100000000ul};
    SCONFIG_LIST list = {1, &entry};
    IoctlArguments set;
    EXPECT_FALSE(set.Load(SET_CONFIG, &list, nullptr));
    IoctlArguments get;  // GET_CONFIG's values are outputs: not checked
    EXPECT_TRUE(get.Load(GET_CONFIG, &list, nullptr));

    unsigned char byte = 0;
    // Cut to 32 bits, the count would become 1, which matches the single byte here and would go
    // unnoticed.
    SBYTE_ARRAY bytes = {0x100000001ul, &byte};
    IoctlArguments add;
    EXPECT_FALSE(add.Load(ADD_TO_FUNCT_MSG_LOOKUP_TABLE, &bytes, nullptr));

    PASSTHRU_MSG message = {};
    message.TxFlags = 0x100000000ul;
    IoctlArguments fastInit;
    EXPECT_FALSE(fastInit.Load(FAST_INIT, &message, nullptr));
}
#endif

}  // namespace
}  // namespace qlq
