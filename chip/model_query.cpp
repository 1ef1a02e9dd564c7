/*
 * Each check runs "qvchip_update" once and asks whether the first line it printed contains a
 * listed model name as a substring. Most checks use model_line_names, which closes the pipe before
 * returning.
 */
#include "chip/model_query.h"

#include <cstring>
#include <string_view>

#include "chip/pse_probe.h"
#include "upfw.h"

namespace upfw {

ModelQuery::ModelQuery() {
    pipe_ = sys::popen_read("qvchip_update");
    started_ = pipe_ != nullptr;
    // A failed read leaves line_ empty, so names() then matches no model.
    if (pipe_ && !pipe_->gets(line_, static_cast<int>(sizeof line_))) line_[0] = '\0';
}

ModelQuery::~ModelQuery() { close(); }

void ModelQuery::close() {
    if (pipe_) {
        pipe_->close();
        pipe_.reset();
    }
}

bool ModelQuery::names(std::initializer_list<std::string_view> models) const {
    // Up to the first NUL, as the line is a C string.
    const std::string_view line(line_);
    for (std::string_view model : models) {
        if (line.find(model) != std::string_view::npos) return true;
    }
    return false;
}

bool model_line_names(std::initializer_list<std::string_view> models) {
    ModelQuery query;
    const bool named = query.names(models);
    query.close();
    return named;
}

int check_is_7717() { return model_line_names({"QVR7717"}) ? 1 : 0; }

int check_is_4420_5520_7730() { return model_line_names({"QVR4420", "QVR5520", "QVR7730"}) ? 1 : 0; }

int check_is_3302() { return model_line_names({"QVR3302"}) ? 1 : 0; }

int check_is_3301_ir804ar() {
    ModelQuery query;
    // && runs the probe only when the line names QVR3301; the probe's -1 (bus not opened) is
    // nonzero and so counts as yes.
    return query.names({"QVR3301"}) && check_pse_ir804ar() != 0 ? 1 : 0;
}

}  // namespace upfw

bool upfw::model_is_4410() { return model_line_names({"QVR4410"}); }

extern "C" int check_is_4410(void) { return upfw::model_is_4410() ? 1 : 0; }
