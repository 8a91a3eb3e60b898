/*
 * Runs a job whose scales, options and items come from files, on the calling thread.
 * RunConfiguredSend wraps the choice of item format in a callback, and RunConfiguredJob does the
 * reading, the options and the two writes of the results file around it. Both work on the caller's
 * `result`, so the text the callback leaves there is what the last write stores.
 */
#include "jobs/configured_send.h"

#include "config/results_file.h"
#include "events/job_report.h"
#include "jobs/job.h"
#include "jobs/register_jobs.h"
#include "kestrolan.h"

JobOptions ConfiguredJobOptions(const ScalesIni& ini) {
    JobOptions options = CurrentJobOptions();
    // Entry i of ini.options belongs to key i of kIniJobOptionKeys, so the two must keep the same
    // order. If only the connect seconds are valid, at 15, connectSeconds becomes 15 and the other
    // fields stay as they were.
    for (int i = 0; i < kIniJobOptionCount; ++i) {
        const IniJobOptionValue& read = ini.options[i];
        if (!read.valid) continue;
        const int32_t value = static_cast<int32_t>(read.value);
        switch (kIniJobOptionKeys[i].option) {
        case KESTROLAN_OPTION_CONNECT_SECONDS:
            options.connectSeconds = value;
            break;
        case KESTROLAN_OPTION_CONNECT_TRIES:
            options.connectTries = value;
            break;
        case KESTROLAN_OPTION_ANSWER_SECONDS:
            options.answerSeconds = value;
            break;
        case KESTROLAN_OPTION_MAX_WORKERS:
            options.maxWorkers = value;
            break;
        }
    }
    return options;
}

void RunConfiguredJob(const ConfiguredFiles& files, ResultText& result,
                      const std::function<void(ConfiguredInput& input)>& send) {
    // Decided once, so that both writes below follow the same answer.
    const bool writable = PathProblem(files.resultsPath).empty();
    result.Clear();
    if (writable) WriteResultsFile(files.resultsPath, result.text);
    ConfiguredInput input;
    if (ReadConfiguredInput(files, &input)) {
        // Checked after the read because the refusal names each scale, and those come from the
        // INI.
        if (RefusedSendReason()) {
            // Nothing more is read, planned or locked for a send that cannot run.
            RefuseSend(input.ini.scales.data(), input.ini.ScaleCount(), result);
        } else {
            // Must stay alive until `send` returns: RunSendJob picks these options up through
            // CurrentJobOptions on this thread.
            ScopedJobOptions options(ConfiguredJobOptions(input.ini));
            send(input);
        }
    } else {
        result.Clear();
        // No job runs on this path to build a report, so one is stored here.
        StoreNothingReadReport(ScopedEntryPoint::Current(), input.problem);
    }
    if (writable) WriteResultsFile(files.resultsPath, result.text);
}

void RunConfiguredSend(const ConfiguredFiles& files, ResultText& result) {
    RunConfiguredJob(files, result, [&](ConfiguredInput& input) {
        const ScalesIni& ini = input.ini;
        if (files.source == ItemsSource::ItemsFile)
            SendItems(ini.scales.data(), ini.ScaleCount(), input.Items(), input.count,
                      ini.showWindow, ini.closeTime, result);
        else
            SendExtendedItems(ini.scales.data(), ini.ScaleCount(), input.ExtendedItems(),
                              input.count, ini.showWindow, ini.closeTime, result);
    });
}
