// Dictionary helpers.
#include "QFKit/NSDictionary+QFExtensions.h"

#include "QFKit/NSString+QFAppKitExtensions.h"

plat::Dictionary dictionaryBySettingObject(const plat::Dictionary& dictionary, const plat::Value& object,
                                           const std::string& key) {
    plat::Dictionary copy = dictionary;
    copy[key] = object;
    return copy;
}

std::string sortedURLParameterString(const plat::Dictionary& dictionary) {
    // Sorting and escaping are those of the parameter builder: a map keeps its keys in ascending order.
    std::string url = stringByAppendingURLParametersFromDictionary("", dictionary);
    return url.empty() ? url : url.substr(1);
}

plat::Dictionary vqMakeMutableDictionaryDeep(const plat::Dictionary& dictionary) {
    // Values copy their nested arrays and dictionaries; objects inside stay shared, as the copy requires.
    return dictionary;
}

void setObjectForKeyIfNotExistant(plat::Dictionary& dictionary, const plat::Value& object, const std::string& key) {
    dictionary.try_emplace(key, object);
}
