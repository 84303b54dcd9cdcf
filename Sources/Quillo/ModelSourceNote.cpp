#include "Quillo/ModelSourceNote.hpp"

#include "QuilloCore/Localization.hpp"

namespace quillo {

std::string ModelSourceNote::text() {
    return L("Quillo скачивает модель распознавания с хаба моделей. Укажите в переменной окружения REGISTRY_URL хаб "
             "(или папку на этом компьютере, раздаваемую по HTTP) с моделями в формате Quillo, затем выйдите из "
             "Quillo и запустите его снова — подробности в README.",
             "Quillo downloads its speech model from a model hub. Set the environment variable REGISTRY_URL to a hub "
             "(or a folder on this computer served over HTTP) that offers models in Quillo's format, then quit "
             "Quillo and start it again — the README explains how.");
}

std::string ModelSourceNote::shortText() {
    return L("Модели скачиваются с хаба моделей: ", "Models come from a model hub: ") + brief() + ".";
}

std::string ModelSourceNote::brief() {
    return L("укажите в REGISTRY_URL хаб с моделями для Quillo (см. README)",
             "set REGISTRY_URL to a hub with models for Quillo (see the README)");
}

}  // namespace quillo
