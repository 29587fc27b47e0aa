#pragma once
// The 32-bit copies of the application's IOCTL records for one PassThruIoctl call. Which record each
// IoctlID takes is listed in j2534/ioctl_records.h; the vendor records have the same fixed layout on
// every platform and pass unchanged, as do the pointers of the IOCTLs that take no record. A NULL
// pointer stays NULL, so that the handler refuses it with its own status and text.
#include <cstdint>
#include <memory>
#include <vector>

#include "api/app_records.h"

namespace qlq {
inline namespace QLQ_APPLICATION_WIDTH {

class IoctlArguments {
  public:
    // Converts the records that IoctlID takes. False when one of their values does not fit in 32 bits.
    bool Load(uint32_t ioctlId, void* pInput, void* pOutput);
    void* Input() const { return input_; }
    void* Output() const { return output_; }
    // Copies what the handler wrote back into the application's records.
    void Store(uint32_t status);

  private:
    bool LoadConfigList(bool withValues);
    bool LoadByteArray(void* application, SByteArray& internal, void*& slot);
    bool LoadMessage(void* application, std::unique_ptr<PassThruMsg>& internal, void*& slot, bool copyIn);

    uint32_t ioctlId_ = 0;
    void* appInput_ = nullptr;
    void* appOutput_ = nullptr;
    void* input_ = nullptr;
    void* output_ = nullptr;
    SConfigList configList_;
    std::vector<SConfig> configs_;
    SByteArray bytesIn_;
    SByteArray bytesOut_;
    uint32_t voltage_ = 0;
    std::unique_ptr<PassThruMsg> messageIn_;
    std::unique_ptr<PassThruMsg> messageOut_;
};

}  // namespace QLQ_APPLICATION_WIDTH
}  // namespace qlq
