#include "app/FirmwareImage.h"

#include <optional>
#include <span>

namespace {

int HexDigit(std::uint8_t c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// The bytes of the text's digit pairs, or the problem that stops them.
std::string DecodeText(std::span<const std::uint8_t> text, const std::string& resourceName,
                       std::vector<std::uint8_t>& image) {
    if (text.size() / 2 > FirmwareImage::MaxSize)
        return "Прошивка " + resourceName + " слишком велика";
    image.resize(text.size() / 2);
    for (std::size_t i = 0; i < image.size(); ++i) {
        const int high = HexDigit(text[2 * i]);
        const int low = HexDigit(text[2 * i + 1]);
        if (high < 0 || low < 0)
            return "Прошивка " + resourceName + " повреждена";
        image[i] = std::uint8_t(high * 16 + low);
    }
    return std::string();
}

std::string CheckBlocks(const std::vector<std::uint8_t>& image, const std::string& resourceName) {
    std::size_t offset = 0;
    while (offset < image.size()) {
        const std::size_t length = offset + 2 <= image.size()
                                       ? std::size_t(image[offset] << 8 | image[offset + 1])
                                       : image.size();
        if (image.size() - offset < length + 2)
            return "Прошивка " + resourceName + " повреждена";
        offset += length + 2;
    }
    if (image.empty())
        return "Прошивка " + resourceName + " пуста";
    return std::string();
}

}  // namespace

FirmwareImage DecodeFirmwareImage(const platform::PeResources* library,
                                  const std::string& resourceName) {
    FirmwareImage image;
    try {
        std::optional<std::span<const std::uint8_t>> text;
        if (library)
            text = library->Find(platform::PeResourceId::Id(platform::PeResources::RtRcData),
                                 platform::PeResourceId::Name(resourceName));
        if (!text)
            image.Problem = "Прошивка " + resourceName + " не найдена в библиотеке";
        else
            image.Problem = DecodeText(*text, resourceName, image.Bytes);
    } catch (const platform::EPeFormatError& e) {
        image.Problem = e.what();
    }
    if (image.Problem.empty())
        image.Problem = CheckBlocks(image.Bytes, resourceName);
    if (!image.Problem.empty())
        image.Bytes.clear();
    return image;
}
