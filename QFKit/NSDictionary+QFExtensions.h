// The kit's dictionary helpers: copies with one entry set, sorted URL parameter strings, deep copies and
// conditional insertion.
#pragma once

#include <string>

#include "platform/Value.h"

/// A copy with `object` under `key`. dictionaryBySettingObject:forKey:
plat::Dictionary dictionaryBySettingObject(const plat::Dictionary& dictionary, const plat::Value& object,
                                           const std::string& key);
/// "key=value" pairs in key order joined by "&", keys and values escaped as URL components (so "&" or "=" inside
/// them cannot add parameters); empty for an empty dictionary. sortedURLParameterString
std::string sortedURLParameterString(const plat::Dictionary& dictionary);
/// A copy in which nested arrays and dictionaries are copies too (objects stay shared). vqMakeMutableDictionaryDeep
plat::Dictionary vqMakeMutableDictionaryDeep(const plat::Dictionary& dictionary);
/// Sets the object only when the key has none yet. setObject:forKeyIfNotExistant:
void setObjectForKeyIfNotExistant(plat::Dictionary& dictionary, const plat::Value& object, const std::string& key);
