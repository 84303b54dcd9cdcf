#include "QuilloCore/RecordingStorage.hpp"

#include "QuilloCore/RecordingStore.hpp"

namespace quillo {
namespace {

class FolderRecordings final : public RecordingStorage {
public:
    std::optional<std::string> save(std::span<const float> samples, const Uuid& id) override {
        return RecordingStore::save(samples, id);
    }
    void remove(const std::optional<std::string>& fileName) override { RecordingStore::remove(fileName); }
    void removeOrphans(const std::set<std::string>& keeping) override { RecordingStore::removeOrphans(keeping); }
};

}  // namespace

std::shared_ptr<RecordingStorage> RecordingStorage::standard() {
    // Made once on the first call and handed to every caller for the rest of the process.
    static const auto folder = std::make_shared<FolderRecordings>();
    return folder;
}

}  // namespace quillo
