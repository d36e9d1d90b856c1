#pragma once
// One writer call, one transaction: a failed call leaves none of its rows behind.
#include <string>

#include "core/result.hpp"
#include "store/history_db.hpp"
#include "store/sqlite.hpp"

namespace pathlyra::store {

// Opens a connection, runs `body(connection)` inside a deferred transaction and commits; any failure rolls
// back. The body's error texts pass through unchanged.
template <class Body>
Status write_in_transaction(const std::string& db_path, Body&& body) {
    auto connection = open_history_db(db_path);
    if (!connection) return fail(connection.error());
    auto transaction = Transaction::begin(*connection);
    if (!transaction) return fail("tx begin failed: " + transaction.error());
    if (Status written = body(*connection); !written) return written;
    if (auto committed = transaction->commit(); !committed)
        return fail("tx commit failed: " + committed.error());
    return {};
}

// Runs one statement and puts the prefix before its failure.
template <class... Values>
Status run_prefixed(Connection& connection, std::string_view prefix, std::string_view sql,
                    const Values&... values) {
    if (auto done = connection.run(sql, values...); !done) return fail(std::string(prefix) + done.error());
    return {};
}

}  // namespace pathlyra::store
