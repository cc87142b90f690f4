// sdb::Ref<T>: a reference to a record of class T held either as the loaded record or as its faulting proxy.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "QFLevelDB/Sources/Referable.h"
#include "platform/Value.h"

namespace sdb {

/// A record reference: equal and hashed by storage key; get() loads a proxy's record on first use. A Ref made from
/// a handle of another class is empty. A dead proxy (its record is missing) gives a null get().
template <class T>
class Ref {
public:
    Ref() = default;
    Ref(std::nullptr_t) {}
    template <class U>
        requires std::is_base_of_v<T, U>
    Ref(std::shared_ptr<U> record) : handle_(std::move(record)) {}
    /// A record or proxy of class T or a subclass; any other handle gives an empty Ref.
    explicit Ref(std::shared_ptr<Referable> handle) {
        if (handle && handle->recordClassInfo() && handle->isKindOfClass(T::classInfo())) handle_ = std::move(handle);
    }
    /// A proxy of a record of class T or a subclass; a proxy of another class gives an empty Ref.
    template <class P>
        requires std::is_same_v<P, SDBProxy>
    Ref(std::shared_ptr<P> proxy) : Ref(std::shared_ptr<Referable>(std::move(proxy))) {}
    template <class U>
        requires std::is_base_of_v<T, U>
    Ref(const Ref<U>& other) : handle_(other.handle()) {}

    /// The record, loading it through the proxy when needed; null when empty or dead.
    std::shared_ptr<T> get() const {
        if (!handle_) return nullptr;
        return std::dynamic_pointer_cast<T>(handle_->targetObject());
    }
    /// REQUIRES: the reference is not empty and its record exists (check get() first where it may not).
    T* operator->() const { return get().get(); }

    explicit operator bool() const { return handle_ != nullptr; }
    const std::shared_ptr<Referable>& handle() const { return handle_; }
    bool isProxy() const { return handle_ && handle_->isProxy(); }
    const std::string& storageKey() const {
        static const std::string empty;
        return handle_ ? handle_->storageKey() : empty;
    }
    std::string uuid() const { return handle_ ? handle_->uuid() : std::string(); }

    template <class U>
    bool operator==(const Ref<U>& other) const {
        return storageKey() == other.storageKey();
    }
    bool operator==(std::nullptr_t) const { return !handle_; }

    plat::Value toValue() const { return handle_ ? plat::Value(std::static_pointer_cast<plat::Object>(handle_)) : plat::Value(); }
    static Ref fromValue(const plat::Value& value) { return Ref(value.objectAs<Referable>()); }

private:
    std::shared_ptr<Referable> handle_;
};

}  // namespace sdb

template <class T>
struct std::hash<sdb::Ref<T>> {
    size_t operator()(const sdb::Ref<T>& ref) const { return std::hash<std::string>()(ref.storageKey()); }
};
