#pragma once
// The GenericID registry: the handles the application sees (0x88SSnnnn: slot SS, ID-table entry nnnn)
// mapped to device instances and to the identifiers the device itself handed out. It owns the device
// instances, counts the calls that use each one and serialises those calls with the slot lock.
//
// Locks: the registry lock guards the slot list and every slot's reference count, closing flag and
// device pointer; a slot's lock is held by one call for the whole time it uses the device. A lookup
// drops the registry lock before it waits for a slot lock, and a release drops the slot lock before it
// takes the registry lock, so no thread holds one of them while waiting for the other.
//
// The registry is a template over the device type so that it can be exercised with a small test device;
// the library instantiates it with HBXJ2534Class.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "foundation/platform/clock.h"
#include "foundation/platform/environment.h"
#include "foundation/recursive_lock.h"

namespace qlq {

enum GenericIdKind : uint32_t {
    kKindFree = 0,
    kKindDevice = 1,
    kKindChannel = 2,
    kKindFilter = 3,
    kKindPeriodic = 4,
};

constexpr uint32_t kGenericIdBase = 0x88000000;
constexpr uint32_t kMaxDeviceSlots = 255;
// Entry 0xFFFF would be unusable, so an ID table may grow to 0xFFFF entries at most.
constexpr uint32_t kMaxIdTableLength = 0xFFFF;

constexpr bool HasGenericIdTag(uint32_t id) {
    return (id >> 24) == 0x88;
}
constexpr uint32_t SlotIndexOf(uint32_t id) {
    return (id >> 16) & 0xFF;
}
constexpr uint32_t EntryIndexOf(uint32_t id) {
    return id & 0xFFFF;
}
constexpr uint32_t DeviceGenericId(uint32_t slot) {
    return kGenericIdBase + (slot << 16);
}

template <class Device>
class BasicRegistry;

template <class Device>
class DeviceSlot {
  public:
    explicit DeviceSlot(uint32_t index) : index_(index) {}

    uint32_t Index() const { return index_; }
    Device& Instance() const { return *device_; }
    // Which instance is in the slot now, unique for the registry's life; a close names the one it
    // looked up.
    uint64_t Generation() const { return generation_; }

    // The ID table; read and changed only while the slot lock is held.
    size_t TableLength() const { return values_.size(); }
    uint32_t KindAt(uint32_t entry) const { return entry < kinds_.size() ? kinds_[entry] : kKindFree; }
    bool EntryExists(uint32_t entry) const { return entry < values_.size(); }
    // Value of an entry that the caller has validated.
    uint32_t ValueOf(uint32_t id) const { return values_[EntryIndexOf(id)]; }

    uint32_t AllocateGenericID(uint32_t value, uint32_t kind) {
        size_t entry = kinds_.size();
        if (freeEntries_ > 0) {
            entry = 0;
            while (kinds_[entry] != kKindFree) ++entry;
            values_[entry] = value;
            kinds_[entry] = kind;
            --freeEntries_;
        } else {
            values_.push_back(value);
            kinds_.push_back(kind);
        }
        return DeviceGenericId(index_) + static_cast<uint32_t>(entry);
    }

    void FreeGenericID(uint32_t id, uint32_t kind) {
        const uint32_t entry = EntryIndexOf(id);
        if (entry < kinds_.size() && kinds_[entry] == kind && kind != kKindFree) {
            values_[entry] = 0;
            kinds_[entry] = kKindFree;
            ++freeEntries_;
        }
        while (!kinds_.empty() && kinds_.back() == kKindFree) {
            kinds_.pop_back();
            values_.pop_back();
            --freeEntries_;
        }
    }

  private:
    friend class BasicRegistry<Device>;

    const uint32_t index_;
    // Raised under the registry lock; lowered without it when a call ends, so that a call takes the
    // registry lock once. Freeing the slot at 0 needs the lock and the closing flag, and no lookup
    // raises the count of a closing slot, so a count seen at 0 there stays 0.
    std::atomic<int32_t> references_{0};
    bool closing_ = false;  // registry lock
    PRecursiveLock lock_;
    std::unique_ptr<Device> device_;  // registry lock
    uint64_t generation_ = 0;         // registry lock; which open of the registry put the instance here
    uint32_t process_ = 0;            // registry lock; the process that opened the instance
    std::vector<uint32_t> values_;
    std::vector<uint32_t> kinds_;
    size_t freeEntries_ = 0;  // entries of kind 0 inside the table; none means a new entry is appended
};

template <class Device>
class BasicRegistry {
  public:
    using Slot = DeviceSlot<Device>;

    // A referenced slot with its lock held: what a lookup or an open hands out. Releasing it (or letting
    // it go out of scope) ends the reference. A default-constructed or moved-from one holds nothing.
    class SlotRef {
      public:
        SlotRef() = default;
        SlotRef(SlotRef&& other) noexcept : registry_(other.registry_), slot_(other.slot_) {
            other.registry_ = nullptr;
            other.slot_ = nullptr;
        }
        SlotRef& operator=(SlotRef&& other) noexcept {
            if (this != &other) {
                Release();
                std::swap(registry_, other.registry_);
                std::swap(slot_, other.slot_);
            }
            return *this;
        }
        SlotRef(const SlotRef&) = delete;
        SlotRef& operator=(const SlotRef&) = delete;
        ~SlotRef() { Release(); }

        explicit operator bool() const { return slot_ != nullptr; }
        Slot* operator->() const { return slot_; }
        Slot& operator*() const { return *slot_; }

        void Release() {
            if (slot_)
                registry_->ReleaseDeviceSlot(*slot_);
            slot_ = nullptr;
            registry_ = nullptr;
        }

      private:
        friend class BasicRegistry;
        SlotRef(BasicRegistry* registry, Slot* slot) : registry_(registry), slot_(slot) {}
        BasicRegistry* registry_ = nullptr;
        Slot* slot_ = nullptr;
    };

    // Takes ownership of an opened device instance and gives it the first free slot (or a new one at the
    // end). None when the list already holds the maximum number of slots, free ones in the middle
    // included; the instance then stays with the caller, who still has to close it on the device.
    SlotRef OpenDeviceSlot(std::unique_ptr<Device>& device, uint32_t deviceIdentifier) {
        Slot* slot = nullptr;
        {
            std::lock_guard<PRecursiveLock> guard(lock_);
            if (slots_.size() >= kMaxDeviceSlots)
                return SlotRef();
            size_t i = 0;
            while (i < slots_.size() && slots_[i]->device_) ++i;
            if (i == slots_.size())
                slots_.push_back(std::make_unique<Slot>(static_cast<uint32_t>(i)));
            slot = slots_[i].get();
            slot->references_ += 1;
            lastUsedSlot_ = static_cast<int32_t>(i);
            slot->device_ = std::move(device);
            slot->generation_ = ++opens_;
            slot->process_ = platform::CurrentProcessId();
            openerProcess_ = slot->process_;
        }
        slot->lock_.lock();
        slot->values_.push_back(deviceIdentifier);
        slot->kinds_.push_back(kKindDevice);
        return SlotRef(this, slot);
    }

    // Any slot in use, whatever the entry index; waits for the slot lock.
    SlotRef LookupGenericID(uint32_t id) {
        if (!HasGenericIdTag(id))
            return SlotRef();
        Slot* slot = nullptr;
        {
            std::lock_guard<PRecursiveLock> guard(lock_);
            const uint32_t s = SlotIndexOf(id);
            if (s < slots_.size() && !slots_[s]->closing_ && slots_[s]->device_) {
                slot = slots_[s].get();
                slot->references_ += 1;
                lastUsedSlot_ = static_cast<int32_t>(s);
            }
        }
        if (!slot)
            return SlotRef();
        slot->lock_.lock();
        return SlotRef(this, slot);
    }

    // For the module's unload: the slot of `id` once no call uses it. From this call on no new call
    // can look the slot up; while one is still inside it at `deadline` (a thread of an application
    // that is ending, in a long read, say) none is returned and the slot stays barred.
    SlotRef LookupForUnload(uint32_t id, std::chrono::steady_clock::time_point deadline) {
        if (!HasGenericIdTag(id))
            return SlotRef();
        Slot* slot = nullptr;
        {
            std::lock_guard<PRecursiveLock> guard(lock_);
            const uint32_t s = SlotIndexOf(id);
            // A forked child's copy of its parent's device is the parent's to close.
            if (s >= slots_.size() || !slots_[s]->device_ ||
                slots_[s]->process_ != platform::CurrentProcessId())
                return SlotRef();
            slot = slots_[s].get();
            slot->closing_ = true;
            slot->references_ += 1;
        }
        while (!slot->lock_.try_lock()) {
            if (std::chrono::steady_clock::now() >= deadline) {
                std::lock_guard<PRecursiveLock> guard(lock_);
                slot->references_ -= 1;
                return SlotRef();
            }
            platform::SleepFor(1);
        }
        return SlotRef(this, slot);
    }

    // As LookupGenericID, and the entry must exist with the given kind.
    SlotRef LookupGenericIDOfKind(uint32_t id, uint32_t kind) {
        SlotRef ref = LookupGenericID(id);
        if (ref && ref->KindAt(EntryIndexOf(id)) != kind)
            ref.Release();
        return ref;
    }

    // Waits until no call uses the slot, then destroys its device instance and frees the slot; free
    // slots at the end of the list are removed. New lookups fail from the moment the close begins.
    // `generation` is the slot's Generation() when the caller looked it up: a slot that has been freed
    // since, and perhaps given a new instance, is left alone.
    void CloseDeviceSlot(uint32_t id, uint64_t generation) {
        if (!HasGenericIdTag(id))
            return;
        const uint32_t s = SlotIndexOf(id);
        for (;;) {
            std::unique_ptr<Device> doomed;
            bool freed = false;
            {
                std::lock_guard<PRecursiveLock> guard(lock_);
                if (s >= slots_.size() || !slots_[s]->device_ || slots_[s]->generation_ != generation)
                    return;
                Slot& slot = *slots_[s];
                slot.closing_ = true;
                if (slot.references_ == 0) {
                    freed = true;
                    doomed = std::move(slot.device_);
                    slot.closing_ = false;
                    slot.values_.clear();
                    slot.kinds_.clear();
                    slot.freeEntries_ = 0;
                    while (!slots_.empty() && !slots_.back()->device_) slots_.pop_back();
                }
            }
            if (freed)
                return;  // the instance is destroyed here, outside the registry lock
            platform::SleepFor(1);
        }
    }

    size_t SlotCount() const {
        std::lock_guard<PRecursiveLock> guard(lock_);
        return slots_.size();
    }

    int32_t LastUsedSlot() const {
        std::lock_guard<PRecursiveLock> guard(lock_);
        return lastUsedSlot_;
    }

    // True in a forked child whose parent opened the devices last: the child's copies of them, of
    // their threads and of the locks (which a thread of the parent may have held at the fork) are
    // to be left alone. Takes no lock.
    bool OpenedByAnotherProcess() const {
        const uint32_t opener = openerProcess_;
        return opener != 0 && opener != platform::CurrentProcessId();
    }

    // Runs fn(Device&) on every device instance under the registry lock (used to switch the trace).
    template <class Fn>
    void ForEachDevice(Fn fn) {
        std::lock_guard<PRecursiveLock> guard(lock_);
        for (auto& slot : slots_) {
            if (slot->device_)
                fn(*slot->device_);
        }
    }

    // The front end's own last error: what PassThruGetLastError reports when no device answered.
    void SetGlobalLastError(const std::string& text) { SetGlobalLastError(text, 0); }
    void SetGlobalLastError(const std::string& text, uint32_t code) {
        {
            std::lock_guard<PRecursiveLock> guard(errorLock_);
            errorText_ = text;
            errorCode_ = code;
        }
        std::lock_guard<PRecursiveLock> guard(lock_);
        lastUsedSlot_ = -1;
    }
    void ClearGlobalLastErrorText() {
        std::lock_guard<PRecursiveLock> guard(errorLock_);
        errorText_.clear();
    }
    std::pair<std::string, uint32_t> GlobalLastError() const {
        std::lock_guard<PRecursiveLock> guard(errorLock_);
        return {errorText_, errorCode_};
    }

  private:
    // The count is the slot's last use here: once it is 0 a close may free the slot.
    void ReleaseDeviceSlot(Slot& slot) {
        slot.lock_.unlock();
        slot.references_.fetch_sub(1, std::memory_order_acq_rel);
    }

    mutable PRecursiveLock lock_;
    std::vector<std::unique_ptr<Slot>> slots_;
    uint64_t opens_ = 0;
    int32_t lastUsedSlot_ = -1;
    std::atomic<uint32_t> openerProcess_{0};  // the process of the latest open; 0 before any

    mutable PRecursiveLock errorLock_;
    std::string errorText_;
    uint32_t errorCode_ = 0;
};

}  // namespace qlq
