#include "api/ioctl_arguments.h"

namespace qlq {
inline namespace QLQ_APPLICATION_WIDTH {

bool IoctlArguments::Load(uint32_t ioctlId, void* pInput, void* pOutput) {
    ioctlId_ = ioctlId;
    // Both slots start on the application's own pointers and move only when a record was
    // converted, so NULL goes through as it came.
    appInput_ = input_ = pInput;
    appOutput_ = output_ = pOutput;
    switch (ioctlId) {
        case GET_CONFIG:
            return LoadConfigList(false);
        case SET_CONFIG:
            return LoadConfigList(true);
        case READ_VBATT:
        case READ_PROG_VOLTAGE:
            // The application's variable is an unsigned long, 8 bytes on 64-bit Linux, so the
            // 32-bit result lands in voltage_ first and Store widens it.
            if (pOutput)
                output_ = &voltage_;
            return true;
        case FIVE_BAUD_INIT:
            return LoadByteArray(pInput, bytesIn_, input_) && LoadByteArray(pOutput, bytesOut_, output_);
        case FAST_INIT:
            // Only the input message is copied in; the output record starts fresh and comes back
            // through Store.
            return LoadMessage(pInput, messageIn_, input_, true) &&
                   LoadMessage(pOutput, messageOut_, output_, false);
        case ADD_TO_FUNCT_MSG_LOOKUP_TABLE:
        case DELETE_FROM_FUNCT_MSG_LOOKUP_TABLE:
            return LoadByteArray(pInput, bytesIn_, input_);
        default:
            return true;
    }
}

bool IoctlArguments::LoadConfigList(bool withValues) {
    if (!appInput_)
        return true;
    const auto* list = static_cast<const SCONFIG_LIST*>(appInput_);
    if (!FitsIn32(list->NumOfParams))
        return false;
    configList_.NumOfParams = static_cast<uint32_t>(list->NumOfParams);
    // A missing array is passed on as missing: the handler refuses it rather than read through it.
    if (list->ConfigPtr) {
        configs_.resize(configList_.NumOfParams);
        for (size_t i = 0; i < configs_.size(); ++i) {
            const SCONFIG& entry = list->ConfigPtr[i];
            // Value is checked only for SET_CONFIG. For GET_CONFIG it is an output the application
            // may not have initialised: 0x100000000 there is cut to 0 instead of failing the call.
            if (!FitsIn32(entry.Parameter) || (withValues && !FitsIn32(entry.Value)))
                return false;
            configs_[i].Parameter = static_cast<uint32_t>(entry.Parameter);
            configs_[i].Value = static_cast<uint32_t>(entry.Value);
        }
        // Taken after the resize, because growing the vector could move the entries and leave this
        // pointer dangling.
        configList_.ConfigPtr = configs_.data();
    }
    input_ = &configList_;
    return true;
}

bool IoctlArguments::LoadByteArray(void* application, SByteArray& internal, void*& slot) {
    if (!application)
        return true;
    const auto* array = static_cast<const SBYTE_ARRAY*>(application);
    if (!FitsIn32(array->NumOfBytes))
        return false;
    internal.NumOfBytes = static_cast<uint32_t>(array->NumOfBytes);
    internal.BytePtr = array->BytePtr;  // the bytes themselves are the application's
    slot = &internal;
    return true;
}

bool IoctlArguments::LoadMessage(void* application, std::unique_ptr<PassThruMsg>& internal, void*& slot,
                                 bool copyIn) {
    if (!application)
        return true;
    internal = std::make_unique<PassThruMsg>();
    if (copyIn && !MessageFromApplication(*static_cast<const PASSTHRU_MSG*>(application), *internal))
        return false;
    slot = internal.get();
    return true;
}

void IoctlArguments::Store(uint32_t status) {
    switch (ioctlId_) {
        case GET_CONFIG:
            // The handler writes the device's answer into the entries it reached and leaves the others
            // as it found them, so copying every entry back is exact.
            if (appInput_ && configList_.ConfigPtr) {
                SCONFIG* entries = static_cast<SCONFIG_LIST*>(appInput_)->ConfigPtr;
                for (size_t i = 0; i < configs_.size(); ++i) {
                    entries[i].Parameter = configs_[i].Parameter;
                    entries[i].Value = configs_[i].Value;
                }
            }
            break;
        case READ_VBATT:
        case READ_PROG_VOLTAGE:
            if (appOutput_ && status == STATUS_NOERROR)
                *static_cast<QLQ_ULONG*>(appOutput_) = voltage_;
            break;
        case FAST_INIT:
            if (messageOut_ && status == STATUS_NOERROR) {
                MessageToApplication(*messageOut_, *static_cast<PASSTHRU_MSG*>(appOutput_));
            }
            break;
        default:
            break;
    }
}

}  // namespace QLQ_APPLICATION_WIDTH
}  // namespace qlq
