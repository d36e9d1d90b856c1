#include "ai/ai_settings.hpp"

#include "core/json/json.hpp"
#include "store/settings.hpp"

namespace pathlyra::ai {

AiSettings load_ai_settings(store::DataStoreState& store, AiSecretsState& creds) {
    AiSettings settings;
    if (auto stored = store::load_ai_settings_row(store); stored && stored->is_object()) {
        // Stored keys overlay the defaults; one member that does not read voids them all.
        json::Json merged = json::to_value(settings);
        for (const auto& [key, value] : stored->items()) merged[key] = value;
        if (auto read = json::from_value<AiSettings>(merged)) settings = std::move(*read);
    }
    // A poisoned lock leaves the credentials empty, which the client reports as not configured.
    if (auto held = creds.credentials.lock()) {
        settings.apiUrl = (*held)->api_base_url;
        settings.apiKey = (*held)->api_key;
        settings.model = (*held)->model;
    } else {
        settings.apiUrl.clear();
        settings.apiKey.clear();
    }
    return settings;
}

}  // namespace pathlyra::ai
