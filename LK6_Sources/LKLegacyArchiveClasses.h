// The classes that the old version's archives may contain (transformable attributes, exported items, companion
// files), each with its decoder. Nothing outside this list is ever decoded.
#pragma once

#include "platform/KeyedUnarchiver.h"
#include "platform/coredata/ManagedObjectModel.h"

namespace lk6 {

/// The registry of allowed archive classes: the Foundation classes and the legacy classes registered so far.
/// Decoders of further legacy classes are added with registerLegacyArchiveClass() at start-up, before any archive is
/// read. Reading is thread-safe once registration is done.
const plat::KeyedClassRegistry& legacyArchiveClasses();
void registerLegacyArchiveClass(const std::string& className, plat::KeyedDecoder decoder);

/// Decodes transformable attributes of the old store through legacyArchiveClasses(); an archive that cannot be
/// decoded is logged and reads as nil.
plat::cd::ValueTransformer legacyValueTransformer();

}  // namespace lk6
