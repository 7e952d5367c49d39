#pragma once

#include "models/workbench_session_model.h"
#include "utils/json_read.h"

#include <QString>

#include <optional>

// Which kind of session the screen runs, derived from the platform label and the options.
struct WorkbenchFlow {
    bool tiktok = false;
    bool shopee = false;
    bool lazada = false;
    bool openAccount = false;
    bool tiktokStoreOpening = false;
    bool storeOpeningTest = false;
    bool lianlianBinding = false;

    bool entrySelectionSupported() const { return openAccount || shopee || lazada || tiktokStoreOpening; }

    static WorkbenchFlow fromPlatform(const QString &platformLabel, const Json &options);
};

// What the prompt cards read from the workbench screen.
struct WorkbenchScreenState {
    WorkbenchFlow flow;
    WorkbenchSessionStatus status = WorkbenchSessionStatus::idle;
    std::optional<WorkbenchCurrentStep> currentStep;
    QString entryMode;     // "login", "signup" or empty for none
    QString warehouseMode; // "unified", "local" or empty for none
    std::optional<QString> lastError;
    bool retryable = false;
    std::optional<QString> retryMode;
    std::optional<QString> retryStepName;
    bool loading = false;
    bool busy = false;
    Json options = Json::object();
};

struct WorkbenchCardVisibility {
    bool entrySelector = false;
    bool waitingPrompt = false;
    bool browserHint = true;
    bool credentialCard = false;
    bool warehouseSelector = false;
};

// The result of choosing an entry mode: the screen's new working options and the options the
// session resumes with.
struct WorkbenchEntryChoice {
    QString entryMode;
    Json workingOptions;
    Json resumeOptions;
};

// The result of choosing a warehouse: the new working options and what `startSession` gets.
struct WorkbenchWarehouseChoice {
    QString warehouseMode;
    Json workingOptions;
    Json startOptions;
};

// The settings an open-account entry choice reads.
struct WorkbenchEntryPages {
    QString signinPageUrl;   // lianlianSigninPageUrl
    QString passwordPageUrl; // lianlianPasswordPageUrl
};

namespace WorkbenchPrompts {

bool _isEntryModeSelectionStep(const std::optional<WorkbenchCurrentStep> &step);
bool _isTikTokEntryModeWaitingStep(const std::optional<WorkbenchCurrentStep> &step);

bool shouldShowEntryModeSelector(const WorkbenchScreenState &state);
bool shouldShowEntryModeWaitingPrompt(const WorkbenchScreenState &state);
WorkbenchCardVisibility visibility(const WorkbenchScreenState &state);

QString entrySelectorTitle(const WorkbenchFlow &flow);
QString entrySelectorDescription(const WorkbenchFlow &flow);
QString waitingPromptText(const WorkbenchScreenState &state);
QString _browserHintMessage(const WorkbenchScreenState &state);
QString _friendlyFailureMessage(const WorkbenchScreenState &state);

// The TikTok account card.
QString credentialBadgeText(const Json &options);
QString credentialEmail(const Json &options);    // "-" when none
QString credentialPassword(const Json &options); // empty when none
// One "•" per character, at least 8 and at most 24.
QString maskedPassword(const QString &password);

// Steps 1-3 of choosing an entry mode ("login" or "signup").
WorkbenchEntryChoice _handleEntrySelection(const WorkbenchScreenState &state, const QString &mode,
                                           const WorkbenchEntryPages &pages);
// The screen side of choosing a warehouse ("unified" or "local").
WorkbenchWarehouseChoice _selectLazadaWarehouseMode(const WorkbenchScreenState &state, const QString &mode);

} // namespace WorkbenchPrompts
