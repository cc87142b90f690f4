// Importer utilities: the step counter and progress formula, money amounts from old values, eBay date texts, numbers
// in old texts, the real home folder and the log file's path.
#include <charconv>
#include <cctype>
#include <ctime>
#include <filesystem>

#include "importer/Lotkeeper6Importer.h"
#include "importer/LKItemValues.h"
#include "QFKit/NSBundle+QFExtensions.h"
#include "model/listings/LKAmount.h"
#include "model/listings/LKSiteDescriptionManager.h"
#include "platform/Paths.h"

// Turns loosely typed old values into dates, floats and LKAmount objects, and scales progress. An
// amount starts as text or a number, becomes a float through floatValueOfText or
// floatValueOfNumber, and then creates an LKAmount or updates the one passed in; the held variants
// sit in front and may answer null instead. Values that cannot be read give an empty date or a
// zero float rather than an error. The counter importStep_ stops at 11 and the progress formula
// divides by the same 11, so the two numbers must change together.
void Lotkeeper6Importer::incrementImportStepWithCurrentStep(int64_t) {
    if (importStep_ <= 10) ++importStep_;
}

// stepProgress is the finished share of the current step, from 0 to 1. With importStep_ at 3 and
// half the step done the result is 3.5 / 11, about 0.32. Once the counter stands at 11, only a
// stepProgress of 0 keeps the result within 1.
double Lotkeeper6Importer::currentImportProgressWithStepProgress(double stepProgress) const {
    return (stepProgress + static_cast<double>(importStep_)) / 11.0;
}

std::string Lotkeeper6Importer::realHomeDirectory() { return plat::realHomeFolder(); }

std::optional<plat::Date> Lotkeeper6Importer::dateFromEbayDateString(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    std::string s = *text;
    // Only a suffix is cut: "2011-03-05 14:07:09 +0000" shrinks from 25 characters to the 19 the
    // shape needs. Any other offset stays in the text and fails the length check.
    if (size_t cut = s.find(" +0000"); cut != std::string::npos && s.size() >= 6 &&
                                       s.compare(s.size() - 6, 6, " +0000") == 0)
        s.resize(cut);
    // Exactly "yyyy-MM-dd HH:mm:ss".
    static constexpr const char* kShape = "dddd-dd-dd dd:dd:dd";
    if (s.size() != 19) return std::nullopt;
    for (size_t i = 0; i < 19; ++i) {
        bool digit = std::isdigit(static_cast<unsigned char>(s[i])) != 0;
        // Checking each position here means std::stoi below gets only digits and cannot throw.
        if (kShape[i] == 'd' ? !digit : s[i] != kShape[i]) return std::nullopt;
    }
    auto num = [&](size_t pos, size_t len) { return std::stoi(s.substr(pos, len)); };
    struct tm tm {};
    tm.tm_year = num(0, 4) - 1900;
    tm.tm_mon = num(5, 2) - 1;
    tm.tm_mday = num(8, 2);
    tm.tm_hour = num(11, 2);
    tm.tm_min = num(14, 2);
    tm.tm_sec = num(17, 2);
    if (tm.tm_mon > 11 || tm.tm_mday < 1 || tm.tm_mday > 31 || tm.tm_hour > 23 || tm.tm_min > 59 || tm.tm_sec > 60)
        return std::nullopt;
    // timegm normalises the struct it is given, so it works on a copy and the day is compared
    // afterwards: 2011-02-30 comes back as 2 March, 2 differs from 30, and the text is refused.
    // Second 60 rolls into the next minute, which at 23:59:60 also changes the day and gives an
    // empty result. The fields are read as UTC, so the machine's time zone has no influence.
    struct tm check = tm;
    time_t t = timegm(&check);
    if (check.tm_mday != tm.tm_mday) return std::nullopt;  // the 31st of a shorter month
    return plat::Date::fromUnixTime(static_cast<double>(t));
}

// Reads the number at the start of the text and ignores what follows: " 12.50 EUR" gives 12.5 and
// "1,234" gives 1. The decimal separator is a point in every locale, because std::from_chars does
// not consult the locale.
float Lotkeeper6Importer::floatValueOfText(const std::optional<std::string>& text) {
    if (!text) return 0.0f;
    const std::string& s = *text;
    size_t i = 0;
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    size_t start = i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    size_t digits = 0;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i, ++digits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i, ++digits;
    }
    // Digits on both sides of the point count together, so ".5" and "5." are numbers, while "-",
    // "." and plain words end here with 0. Past this line the cut-out number is never empty.
    if (digits == 0) return 0.0f;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        size_t j = i + 1;
        if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
        // The exponent is taken only if a digit follows it. For "5 e" or "5east" the position i
        // stays behind the 5, and the value is 5.
        if (j < s.size() && std::isdigit(static_cast<unsigned char>(s[j]))) {
            while (j < s.size() && std::isdigit(static_cast<unsigned char>(s[j]))) ++j;
            i = j;
        }
    }
    std::string number = s.substr(start, i - start);
    // std::from_chars accepts a leading minus but no leading plus, so "+3.5" would otherwise give
    // 0.
    if (number[0] == '+') number.erase(0, 1);
    double value = 0.0;
    std::from_chars(number.data(), number.data() + number.size(), value);
    return static_cast<float>(value);
}

// A value of another type counts as 0, even a text that spells a number; such texts need
// floatValueOfText.
float Lotkeeper6Importer::floatValueOfNumber(const plat::Value& number) {
    return number.isNumber() ? static_cast<float>(number.doubleValue()) : 0.0f;
}

// MARK: amounts

std::optional<std::string> Lotkeeper6Importer::currencyCodeForSiteID(int64_t siteID) {
    return LKSiteDescriptionManager::sharedLKSiteDescriptionManager().firstCurrencyCodeForSiteID(siteID);
}

std::shared_ptr<LKAmount> Lotkeeper6Importer::amountWithContextAmountSiteID(const std::shared_ptr<SDBContext>& context,
                                                                           float amount, int64_t siteID) {
    return LKAmount::createWithSiteID(context, amount, siteID);
}

std::shared_ptr<LKAmount> Lotkeeper6Importer::amountWithContextAmountStringSiteID(
    const std::shared_ptr<SDBContext>& context, const std::optional<std::string>& amountString, int64_t siteID) {
    return amountWithContextAmountSiteID(context, floatValueOfText(amountString), siteID);
}

std::shared_ptr<LKAmount> Lotkeeper6Importer::amountWithContextAmountCurrencyCode(
    const std::shared_ptr<SDBContext>& context, float amount, const std::optional<std::string>& currencyCode) {
    return LKAmount::create(context, amount, currencyCode);
}

std::shared_ptr<LKAmount> Lotkeeper6Importer::amountWithContextAmountNumberCurrencyCode(
    const std::shared_ptr<SDBContext>& context, const plat::Value& amountNumber,
    const std::optional<std::string>& currencyCode) {
    return amountWithContextAmountCurrencyCode(context, floatValueOfNumber(amountNumber), currencyCode);
}

// Without an amount a new one is created. Otherwise the object passed in is changed and returned,
// so the caller keeps the same instance; a missing or unreadable text then sets its sum to 0.
std::shared_ptr<LKAmount> Lotkeeper6Importer::createOrUpdateAmountWithContextAmountStringSiteID(
    const std::shared_ptr<LKAmount>& amount, const std::shared_ptr<SDBContext>& context,
    const std::optional<std::string>& amountString, int64_t siteID) {
    if (!amount) return amountWithContextAmountStringSiteID(context, amountString, siteID);
    imp::setIfDifferent(*amount, &LKAmount::amount, &LKAmount::setAmount, floatValueOfText(amountString));
    amount->adoptCurrencyCode(currencyCodeForSiteID(siteID));
    return amount;
}

std::shared_ptr<LKAmount> Lotkeeper6Importer::createOrUpdateAmountWithContextAmountNumberSiteID(
    const std::shared_ptr<LKAmount>& amount, const std::shared_ptr<SDBContext>& context,
    const plat::Value& amountNumber, int64_t siteID) {
    // The site is resolved to its currency code first, so new and existing amounts both take the
    // path by currency code.
    return createOrUpdateAmountWithContextAmountNumberCurrencyCode(amount, context, amountNumber,
                                                                   currencyCodeForSiteID(siteID));
}

std::shared_ptr<LKAmount> Lotkeeper6Importer::createOrUpdateAmountWithContextAmountNumberCurrencyCode(
    const std::shared_ptr<LKAmount>& amount, const std::shared_ptr<SDBContext>& context,
    const plat::Value& amountNumber, const std::optional<std::string>& currencyCode) {
    if (!amount) return amountWithContextAmountNumberCurrencyCode(context, amountNumber, currencyCode);
    imp::setIfDifferent(*amount, &LKAmount::amount, &LKAmount::setAmount, floatValueOfNumber(amountNumber));
    amount->adoptCurrencyCode(currencyCode);
    return amount;
}

// For old values that may be stored either as a number or as text; whatever is not a number is
// read through its text.
std::shared_ptr<LKAmount> Lotkeeper6Importer::createOrUpdateAmountWithContextAmountValueSiteID(
    const std::shared_ptr<LKAmount>& amount, const std::shared_ptr<SDBContext>& context, const plat::Value& value,
    int64_t siteID) {
    if (value.isNumber()) return createOrUpdateAmountWithContextAmountNumberSiteID(amount, context, value, siteID);
    return createOrUpdateAmountWithContextAmountStringSiteID(amount, context, imp::textOf(value), siteID);
}

// Returns null only if there is no amount yet and the value reads as 0, so no object is created
// for an empty price. An amount that already exists is still updated, even to 0: null with "0.00"
// stays null, but an amount of 5 becomes 0.
std::shared_ptr<LKAmount> Lotkeeper6Importer::heldAmountWithContextAmountValueSiteID(
    const std::shared_ptr<LKAmount>& amount, const std::shared_ptr<SDBContext>& context, const plat::Value& value,
    int64_t siteID) {
    const float money = value.isNumber() ? floatValueOfNumber(value) : floatValueOfText(imp::textOf(value));
    if (!amount && money == 0.0f) return nullptr;
    return createOrUpdateAmountWithContextAmountValueSiteID(amount, context, value, siteID);
}

std::shared_ptr<LKAmount> Lotkeeper6Importer::heldAmountWithContextAmountNumberCurrencyCode(
    const std::shared_ptr<LKAmount>& amount, const std::shared_ptr<SDBContext>& context,
    const plat::Value& amountNumber, const std::optional<std::string>& currencyCode) {
    if (!amount && floatValueOfNumber(amountNumber) == 0.0f) return nullptr;
    return createOrUpdateAmountWithContextAmountNumberCurrencyCode(amount, context, amountNumber, currencyCode);
}

// MARK: files

std::string Lotkeeper6Importer::fileLogPath() {
    std::string logs = plat::appendPathComponent(existingApplicationSupportFolder(), "Logs");
    std::error_code ec;
    // With the error_code overload a folder that cannot be created raises no exception, and the
    // path is returned all the same.
    std::filesystem::create_directories(logs, ec);
    return plat::appendPathComponent(logs, "lk6-import.log");
}

// Reports only at every tenth member, so a walk over fewer than ten sends nothing. In step 3, 10
// of 40 members give (0.25 + 3) / 11, about 0.30.
void Lotkeeper6Importer::sendTreeWalkProgress(const CallbackProxy& proxy, uint64_t completed, uint64_t all) const {
    if (completed != 0 && completed % 10 == 0) {
        sendProgress(proxy, currentImportProgressWithStepProgress(static_cast<double>(completed) /
                                                                  static_cast<double>(all)));
    }
}

// Members that are not objects have no class name, so their description stands in for it.
std::string Lotkeeper6Importer::classNameOfTreeMember(const plat::Value& member) {
    return member.isObject() ? (*member.object())->className() : member.description();
}
