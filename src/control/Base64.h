// TBase64: the radius texts as printable text in scan mode 6. Base64 with the alphabet
// "A-Z a-z 0-9 ; /" (";" in place of "+") and ":" as padding; no line breaks; no decoder.
//
// Contract: stateless, any thread; the input is taken as its full length of bytes.
#pragma once

#include <string>
#include <string_view>

namespace kelvora {

class TBase64 {
public:
    static constexpr std::string_view kAlphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789;/";
    static constexpr char kPadding = ':';

    // 4 * ceil(n / 3) characters for n input bytes.
    std::string Encode(std::string_view bytes) const;
};

} // namespace kelvora
