#pragma once

#include <QString>
#include <QVariant>

// The idempotency key of one action of the user: a card issued, a stock change booked, a group
// created. The screen or dialog that runs the action keeps one and asks it for the key at every send:
// a retry or a second press with the same input gets the same key, so the server books the action
// once however often its answer was lost; changed input is another action and gets a new key, and so
// does the next action once one succeeded. Keys are random UUIDs (version 4) as text.
class ActionKey final {
public:
    // The key to send this input with. The input must cover everything the request carries: the server
    // refuses a key it already answered for another request.
    QString forInput(const QVariant& input);
    // The action went through: whatever is sent next is a new action.
    void finish();

private:
    QVariant m_input;
    QString m_key;
};
