#include "statemessage.h"

#include "wirenumbers.h"

std::string FormatCaretField(std::int32_t caret)
{
    std::uint32_t rest = caret < 0 ? 0 : static_cast<std::uint32_t>(caret) % 100000;
    std::string field(5, '0');
    for (std::size_t digit = field.size(); digit-- > 0 && rest != 0; rest /= 10)
        field[digit] = static_cast<char>('0' + rest % 10);
    return field;
}

std::string BuildStateMessage(std::string_view text, std::int32_t caret,
                              float coordinate1, float coordinate2, float coordinate3,
                              std::int32_t angle)
{
    std::string message;
    // Marks, caret field, separators and four numbers of at most 14 characters each.
    message.reserve(text.size() + 3 + 5 + 5 + 4 * 14);
    message += StateMessageStartMark;
    message += text;
    message += StateMessageTextEndMark;
    message += FormatCaretField(caret);
    message += StateMessageSeparator;
    for (const float coordinate : {coordinate1, coordinate2, coordinate3}) {
        message += FormatSingle(coordinate);
        message += StateMessageSeparator;
    }
    message += FormatWholeNumber(angle);
    message += StateMessageSeparator;
    message += StateMessageEndMark;
    return message;
}

namespace {

StateMessage Unreadable(std::size_t usedUp)
{
    StateMessage message;
    message.usedUp = usedUp;
    message.readable = false;
    return message;
}

}  // namespace

std::optional<StateMessage> CutStateMessage(std::string_view buffered)
{
    constexpr std::size_t none = std::string_view::npos;
    if (buffered.empty())
        return std::nullopt;

    const std::size_t start = buffered.find(StateMessageStartMark);
    if (start == none)
        return Unreadable(buffered.size());
    const std::size_t end = buffered.find(StateMessageEndMark, start + 1);
    if (end == none)
        return std::nullopt;  // its end has not arrived yet
    const std::size_t usedUp = end + 1;

    const std::size_t textEnd = buffered.find(StateMessageTextEndMark, start + 1);
    if (textEnd == none)
        return Unreadable(usedUp);

    // Five caret digits, one character passed over unread, then the numbers. Find every
    // separator before reading anything, so that a message that cannot be read costs no copy.
    constexpr std::size_t caretDigits = 5;
    const std::size_t caretFirst = textEnd + 1;  // at most buffered.size()
    std::array<std::size_t, 5> fieldFirst{};     // where each number begins, and one past the last
    fieldFirst[0] = caretFirst + caretDigits + 1;
    for (std::size_t field = 0; field < 4; ++field) {
        const std::size_t separator = buffered.find(StateMessageSeparator, fieldFirst[field]);
        if (separator == none)
            return Unreadable(usedUp);
        fieldFirst[field + 1] = separator + 1;
    }

    StateMessage message;
    message.text = std::string(buffered.substr(start + 1, textEnd - start - 1));
    message.caret = ParseLeadingNumber(buffered.substr(caretFirst, caretDigits));
    for (std::size_t field = 0; field < 4; ++field) {
        const std::size_t first = fieldFirst[field];
        message.numbers[field] = ParseLeadingNumber(buffered.substr(first, fieldFirst[field + 1] - 1 - first));
    }
    message.usedUp = usedUp;
    return message;
}
