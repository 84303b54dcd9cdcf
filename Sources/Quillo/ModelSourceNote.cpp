#include "Quillo/ModelSourceNote.hpp"

#include "Platform/Environment.hpp"
#include "Platform/Net/URLError.hpp"
#include "QuilloCore/Localization.hpp"
#include "QuilloCore/Transcriber.hpp"

namespace quillo {
namespace {

// What the hub lacked, as far as the hub client's message says.
enum class Lack {
    unreachable,  // no answer at all: nothing listens there, or the name does not resolve
    listing,      // no file list of the repository (HTTP 404)
    unreadable,   // a file list that could not be read (another status, a web page, bad JSON)
    model,        // the list came, but a file is missing or not in Quillo's form
};

// Whether `failure` holds the network layer's own words for a hub that was never talked with: nothing
// listens, the name does not resolve, no secure connection came about, the connection dropped before an
// answer. Nothing can then be said about what the hub serves.
bool notTalkedWith(const std::string& failure) {
    using platform::URLError;
    for (const URLError::Code code : {URLError::timedOut, URLError::cannotFindHost, URLError::cannotConnectToHost,
                                      URLError::networkConnectionLost, URLError::dnsLookupFailed,
                                      URLError::notConnectedToInternet, URLError::secureConnectionFailed,
                                      URLError::serverCertificateUntrusted, URLError::unknown}) {
        if (failure.find(URLError::describe(code)) != std::string::npos) return true;
    }
    return false;
}

Lack lackIn(const std::string& failure) {
    const bool listing = failure.find("the file list of ") != std::string::npos;
    if (listing && failure.find("HTTP 404") != std::string::npos) return Lack::listing;
    if (notTalkedWith(failure)) return Lack::unreachable;
    return listing ? Lack::unreadable : Lack::model;
}

// The folder whose file list `failure` names ("the file list of owner/name/Encoder.mlmodelc at main"), as
// the hub client names it; empty for the repository's top.
std::string listedFolder(const std::string& failure) {
    const std::string head = "the file list of " + Transcriber::modelRepository() + "/";
    const auto at = failure.find(head);
    if (at == std::string::npos) return {};
    const auto start = at + head.size();
    const auto end = failure.find(" at ", start);
    return end == std::string::npos ? std::string() : failure.substr(start, end - start);
}

}  // namespace

std::optional<std::string> ModelSourceNote::configuredHub() {
    // The hub client's rule (ModelRegistry::baseURL), read here without opening the speech module.
    for (const char* name : {"REGISTRY_URL", "MODEL_REGISTRY_URL"}) {
        if (auto value = platform::Environment::get(name); value && !value->empty()) return value;
    }
    return std::nullopt;
}

std::string ModelSourceNote::listingURL(const std::string& hub, const std::string& folder) {
    // As the hub client builds them: the address exactly as given, then the path.
    return hub + "/api/models/" + Transcriber::modelRepository() + "/tree/" + Transcriber::modelRevision() +
           (folder.empty() ? std::string() : "/" + folder);
}

std::string ModelSourceNote::fileURL(const std::string& hub, const std::string& path) {
    return hub + "/" + Transcriber::modelRepository() + "/resolve/" + Transcriber::modelRevision() + "/" + path;
}

std::string ModelSourceNote::text(const std::string& failure) {
    const auto hub = configuredHub();
    if (!hub) {
        // The public hub serves another platform's compiled models: say so, rather than let the user
        // look for a hub that does not exist, and say where the form of the files is written down.
        return L("Quillo скачивает модель распознавания с хаба моделей, но ни один общедоступный хаб не раздаёт модели в "
                 "том виде, в каком Quillo запускает их здесь: такую модель нужно сделать или получить самому. Укажите в "
                 "переменной окружения REGISTRY_URL хаб с ней (подойдёт и папка на этом компьютере, раздаваемая по HTTP), "
                 "затем выйдите из Quillo и запустите его снова. Раздел «Models» в README описывает, что хаб должен "
                 "отдавать и какими должны быть файлы модели, и называет скрипт, который пишет крошечный пример.",
                 "Quillo downloads its speech model from a model hub, but no public hub serves models in the form Quillo "
                 "runs them in here: such a model is yours to make or to get. Set the environment variable REGISTRY_URL to "
                 "a hub that serves it (a folder on this computer served over HTTP will do), then quit Quillo and start it "
                 "again. The README's section “Models” says what the hub must serve and what the model's files must be, "
                 "and names a script that writes a tiny example.");
    }
    const std::string repository = Transcriber::modelRepository();
    const std::string tried = L("Quillo обратился к хабу моделей " + *hub + " (из REGISTRY_URL) за репозиторием " + repository + ". ",
                                "Quillo asked the model hub " + *hub + " (from REGISTRY_URL) for the repository " + repository + ". ");
    std::string lacked;
    // A model folder's own list may be the one missing (the top one answered): name the address that failed.
    const std::string listing = listingURL(*hub, listedFolder(failure));
    switch (lackIn(failure)) {
        case Lack::unreachable:
            lacked = L("Хаб не ответил: проверьте, что он запущен и адрес верен.",
                       "The hub did not answer: check that it runs and that the address is right.");
            break;
        case Lack::listing:
            lacked = L("У хаба нет списка его файлов: адрес " + listing + " должен отвечать списком в JSON.",
                       "The hub has no file list of it: " + listing + " must answer with the list in JSON.");
            break;
        case Lack::unreadable:
            lacked = L("Список его файлов по адресу " + listing + " не прочитать: он должен быть списком в JSON.",
                       "Its file list at " + listing + " cannot be read: it must be a list in JSON.");
            break;
        case Lack::model:
            lacked = L("Хаб не отдаёт модель в формате Quillo: файлы берутся по адресам вида " + fileURL(*hub, "<файл>") +
                           ", чего не хватило — сказано выше.",
                       "The hub does not serve the model in Quillo's form: its files are fetched from " + fileURL(*hub, "<file>") +
                           ", and the error above says what was missing.");
            break;
    }
    return tried + lacked +
           L(" README (раздел «Models») описывает, что хаб должен отдавать; затем выйдите из Quillo и запустите его снова.",
             " The README (section “Models”) says what a hub must serve; then quit Quillo and start it again.");
}

std::string ModelSourceNote::shortText(const std::string& failure) {
    const auto hub = configuredHub();
    if (!hub) {
        return L("Модели скачиваются с хаба, но ни один общедоступный хаб не раздаёт модели для Quillo: укажите в REGISTRY_URL "
                 "свой хаб (README, раздел «Models»).",
                 "Models come from a hub, but no public hub serves models for Quillo: set REGISTRY_URL to a hub of your own "
                 "(README, section “Models”).");
    }
    switch (lackIn(failure)) {
        case Lack::unreachable: return L("Хаб " + *hub + " (REGISTRY_URL) не ответил.", "The hub " + *hub + " (REGISTRY_URL) did not answer.");
        case Lack::listing:
        case Lack::unreadable:
            return L("У хаба " + *hub + " (REGISTRY_URL) нет списка файлов модели (см. README).",
                     "The hub " + *hub + " (REGISTRY_URL) has no file list of the model (see the README).");
        case Lack::model: break;
    }
    return L("Хаб " + *hub + " (REGISTRY_URL) не отдаёт модель в формате Quillo (см. README).",
             "The hub " + *hub + " (REGISTRY_URL) does not serve the model in Quillo's form (see the README).");
}

}  // namespace quillo
