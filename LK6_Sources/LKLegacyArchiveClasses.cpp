// The allow-list of old archive classes.
#include "LK6_Sources/LKLegacyArchiveClasses.h"

#include "LK6_Sources/LK6EbayMessage.h"
#include "LK6_Sources/LKArchivedFoundationObjects.h"
#include "LK6_Sources/LK6PayPalTransaction.h"
#include "LK6_Sources/LKEbayImage.h"
#include "LK6_Sources/LKEbayItemTransaction.h"
#include "LK6_Sources/LKItemShippingOptions.h"
#include "LK6_Sources/LKLegacyColor.h"
#include "LK6_Sources/LKRule.h"
#include "LK6_Sources/LKTreeItemGroup.h"
#include "LK6_Sources/LKVariation.h"
#include "LK6_Sources/LKYTVideo.h"
#include "platform/KeyedArchiver.h"
#include "platform/SystemLog.h"

namespace lk6 {

namespace {
/// Objects that may sit among the attributes of archived text and carry nothing the import keeps (paragraph styles
/// with their tab stops, shadows, attachments): read as nil.
plat::Value decodeIgnoredTextObject(plat::KeyedUnarchiver&) { return {}; }

// The one registry behind both legacyArchiveClasses() and registerLegacyArchiveClass(). The local
// static is filled once, on the first call, and C++ makes that first construction thread-safe;
// later additions take no lock. The reference is mutable so that registration changes the same
// object the unarchiver reads.
plat::KeyedClassRegistry& registry() {
    static plat::KeyedClassRegistry r = [] {
        auto classes = plat::KeyedClassRegistry::foundationClasses();
        LKRule::registerArchiveClasses(classes);
        classes.registerClass("LKEbayImage", LKEbayImage::initWithCoder);
        classes.registerClass("LKItemShippingOptions", LKItemShippingOptions::initWithCoder);
        classes.registerClass("LKVariation", LKVariation::initWithCoder);
        classes.registerClass("LKVariationImage", LKVariationImage::initWithCoder);
        classes.registerClass("LKEbayAttributeValue", LKEbayAttributeValue::initWithCoder);
        classes.registerClass("LKYTVideo", LKYTVideo::initWithCoder);
        classes.registerClass("LKYTMedia", LKYTMedia::initWithCoder);
        classes.registerClass("LKEbayItemTransaction", LKEbayItemTransaction::initWithCoder);
        classes.registerClass("LK6PayPalTransaction", LK6PayPalTransaction::initWithCoder);
        classes.registerClass("LK6EbayMessage", LK6EbayMessage::initWithCoder);
        classes.registerClass("NSColor", decodeArchivedColor);
        classes.registerClass("LKTreeItemGroup", LKTreeItemGroup::initWithCoder);
        classes.registerClass("LKTreeCategoryGroup", LKTreeCategoryGroup::initWithCoder);
        // Both class names share one decoder, so whether the archived text was mutable makes no
        // difference to the import.
        classes.registerClass("NSAttributedString", decodeArchivedAttributedString);
        classes.registerClass("NSMutableAttributedString", decodeArchivedAttributedString);
        classes.registerClass("NSFont", ArchivedFont::initWithCoder);
        // These names need entries although their content is dropped: the entry lets the
        // unarchiver pass over such an object as nil while the text around it is still read.
        for (const char* name : {"NSParagraphStyle", "NSMutableParagraphStyle", "NSTextTab", "NSShadow",
                                 "NSTextAttachment", "NSGlyphInfo"}) {
            classes.registerClass(name, decodeIgnoredTextObject);
        }
        return classes;
    }();
    return r;
}
}  // namespace

const plat::KeyedClassRegistry& legacyArchiveClasses() { return registry(); }

// Reaches the same static registry, so calling this first also builds the built-in list before the
// new class is added to it.
void registerLegacyArchiveClass(const std::string& className, plat::KeyedDecoder decoder) {
    registry().registerClass(className, std::move(decoder));
}

plat::cd::ValueTransformer legacyValueTransformer() {
    plat::cd::ValueTransformer t;
    // The registry is asked for at each decode, not captured, so classes registered after the
    // transformer was made are still found. A failed read ends in a log line and a nil value; the
    // caller gets no error.
    t.decode = [](const plat::Data& bytes, const plat::cd::AttributeDescription& attribute) -> plat::Value {
        QFError error;
        auto value = plat::KeyedUnarchiver::unarchivedRootObject(bytes, legacyArchiveClasses(), &error);
        if (!value) {
            plat::logf("Old store: the archived value of %@.%@ cannot be read: %@", attribute.entity->name,
                       attribute.name, error);
            return {};
        }
        return *value;
    };
    t.encode = [](const plat::Value& value, const plat::cd::AttributeDescription&) -> std::optional<plat::Data> {
        // A colour is wrapped so that it is archived under the class name "NSColor", which the
        // decode side maps to decodeArchivedColor. Only the root value is tested; a colour inside
        // an array or dictionary goes to the archiver as it is.
        if (auto color = value.objectAs<NSColor>()) {
            return plat::KeyedArchiver::archivedDataWithRootObject(plat::Value(std::make_shared<ArchivableColor>(color)));
        }
        return plat::KeyedArchiver::archivedDataWithRootObject(value);
    };
    return t;
}

}  // namespace lk6
