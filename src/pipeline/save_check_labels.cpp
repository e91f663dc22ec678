// The refusals of chosen values that the templates' elements cannot hold:
// every value is written in place, so a text longer than its element, or an
// element a template lacks, stops the save before anything is written.
#include "pipeline/save_check.h"

namespace qv::convert {
namespace {

std::string Characters(int64_t count) {
    return std::to_string(count) + (count == 1 ? " character" : " characters");
}

// Why one element cannot hold text, or the empty text.
std::string RoomProblem(const std::string& what, const std::string& text, const std::string& element,
                        const ValueRoom& room) {
    if (!room.missing_file.empty()) {
        return kNothingWritten + what + " needs a " + element + " in every template to go into, and " +
               room.missing_file + " has none (a new file holds only its template's elements)";
    }
    if (room.room >= 0 && static_cast<int64_t>(text.size()) > room.room) {
        return kNothingWritten + what + " has " + Characters(static_cast<int64_t>(text.size())) +
               ", but the " + element + " of " + room.shortest_file + " holds " + Characters(room.room) +
               "; at most " + Characters(room.room) + " fit";
    }
    return {};
}

}  // namespace

void ValueRoom::Note(int64_t length, const std::string& file) {
    if (length < 0) {
        if (missing_file.empty()) missing_file = file;
        return;
    }
    if (room < 0 || length < room) {
        room = length;
        shortest_file = file;
    }
}

std::string DescriptionRefusal(const std::string& description, const ValueRoom& room) {
    return RoomProblem("the series description \"" + description + "\"", description, "Series Description",
                       room);
}

std::string WindowRefusal(const WindowChoice& window, const ValueRoom& center, const ValueRoom& width) {
    if (std::string problem =
            RoomProblem("the window level " + window.center, window.center, "Window Center", center);
        !problem.empty())
        return problem;
    return RoomProblem("the window width " + window.width, window.width, "Window Width", width);
}

}  // namespace qv::convert
