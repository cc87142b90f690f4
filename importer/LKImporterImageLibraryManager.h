// LKImporterImageLibraryManager: the image library of one import, rooted in the import's temporary folder, so the
// pictures imported during a call lie beside the store handed to the client and never below the service's own
// Application Support folder. Made by the importer's store set-up; used from the connection's queue.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "model/listings/LKImageLibraryManager.h"

class LKImporterImageLibraryManager : public LKImageLibraryManager {
public:
    /// A library below the folder. REQUIRES: a context ("inContext") and a folder path ("0 < inFolder.length").
    /// initWithContext:temporaryFolder:
    static std::shared_ptr<LKImporterImageLibraryManager> create(const std::shared_ptr<SDBContext>& inContext,
                                                                 const std::string& inFolder);

    /// The import's temporary folder. applicationSupportFolder
    std::string applicationSupportFolder() const override { return temporaryFolder(); }
    /// temporaryFolder
    std::string temporaryFolder() const;
    /// setTemporaryFolder:
    void setTemporaryFolder(std::string folder);

    LKImporterImageLibraryManager() = default;  // through create() only

private:
    mutable std::mutex mutex_;
    std::string temporaryFolder_;
};
