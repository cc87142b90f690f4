// LKLibraryImage: one file of the image library, identified by the SHA-1 digest of the file's bytes.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "QFLevelDB/Sources/Record.h"

/// Posted when the last in-memory instance of an unreferenced library image goes: object value the image's uuid,
/// user info {"hash": imageDataHash}. The image library removes the file then.
extern const char* const kLKDatabaseContextWillDeleteLibraryImage;  // "kLKDatabaseContextWillDeleteLibraryImage"

/// A library image record: the library keeps its JPEG file as "<uuid>.jpg". Listing images hold it by reference;
/// it is indexed by hash, so the library finds duplicates. A sync child without a container: the sync engine marks
/// it dirty by itself.
class LKLibraryImage : public sdb::Record<LKLibraryImage, SDBObject> {
public:
    static const sdb::ClassInfo& classInfo();

    using Record::create;
    /// initWithContext:imageDataHash:
    static std::shared_ptr<LKLibraryImage> create(const std::shared_ptr<SDBContext>& context,
                                                  std::string imageDataHash);

    /// 40 lower-case hexadecimal digits. imageDataHash
    std::optional<std::string> imageDataHash() const { return imageDataHash_; }
    void setImageDataHash(std::optional<std::string> v) {
        assign<&LKLibraryImage::setImageDataHash>(imageDataHash_, std::move(v));
    }

    /// Always nil: a library image belongs to no container. synchContainerStorageKey
    std::optional<std::string> synchContainerStorageKey() const { return std::nullopt; }
    /// Ignored. setSynchContainerStorageKey:
    void setSynchContainerStorageKey(std::optional<std::string>) {}
    /// markDirtyWithoutSynchContainerStorageKey
    bool markDirtyWithoutSynchContainerStorageKey() const { return true; }

    /// Announces the removal of the record's file once the record is gone from the store.
    void didReleaseLastInstance(bool deleted) override;

private:
    std::optional<std::string> imageDataHash_;
};
