#include "answer_queue.h"

#include "../thread_handoff.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTcpSocket>

namespace backend {

namespace {

// Answers made on the reader threads, handed back to this thread (thread_handoff.h).
HandoffChannel g_answers;

} // namespace

AnswerQueue::AnswerQueue(QTcpSocket* socket)
    : QObject(socket)
    , m_socket(socket) {}

AnswerQueue* AnswerQueue::of(QTcpSocket* socket) {
    return socket ? socket->findChild<AnswerQueue*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

void AnswerQueue::addRemote(Remote start) {
    Slot slot;
    slot.remote = std::move(start);
    add(std::move(slot));
}

void AnswerQueue::addLocal(Local run) {
    Slot slot;
    slot.local = std::move(run);
    add(std::move(slot));
}

void AnswerQueue::add(Slot slot) {
    if (m_finished)
        return;
    slot.id = ++m_nextId;
    m_slots.push_back(std::move(slot));
    pump();
}

void AnswerQueue::fill(quint64 id, QByteArray wire, bool closeAfter) {
    for (Slot& slot : m_slots) {
        if (slot.id != id)
            continue;
        slot.done = true;
        slot.wire = std::move(wire);
        slot.closeAfter = closeAfter;
        pump();
        return;
    }
}

void AnswerQueue::pump() {
    if (m_pumping)
        return; // a local run that led back here: the loop below goes on with what it added
    m_pumping = true;
    while (advance()) {
    }
    m_pumping = false;
}

// One step: writes the answer at the front, runs a local request that has reached the front, or starts
// the reads up to the first local request still waiting. False when nothing more can happen now.
bool AnswerQueue::advance() {
    if (m_slots.empty() || m_finished)
        return false;
    Slot& front = m_slots.front();
    if (front.done) {
        m_socket->write(front.wire);
        const bool close = front.closeAfter;
        m_slots.pop_front();
        if (close) {
            m_finished = true;
            m_slots.clear();
            m_socket->disconnectFromHost(); // flushes what is buffered first
            return false;
        }
        return true;
    }
    if (front.local) {
        const Local run = std::move(front.local);
        front.local = nullptr;
        const bool goesOn = run();
        m_slots.pop_front();
        if (!goesOn) {
            m_finished = true;
            m_slots.clear();
            return false;
        }
        return true;
    }
    for (Slot& slot : m_slots) {
        if (slot.local)
            break; // later reads wait until it has run, so that they see what it wrote
        if (slot.started)
            continue;
        slot.started = true;
        // The reply may come from another thread, and after the connection is gone.
        QPointer<AnswerQueue> self(this);
        const quint64 id = slot.id;
        Remote start = std::move(slot.remote);
        // Called once: what it holds moves on into the queued call, so nothing stays shared with the
        // reader thread once the answer is handed over.
        start([self, id](QByteArray wire, bool closeAfter) mutable {
            handBack<g_answers>(QCoreApplication::instance(),
                                [self = std::move(self), id, wire = std::move(wire), closeAfter]() mutable {
                                    if (self)
                                        self->fill(id, std::move(wire), closeAfter);
                                });
        });
    }
    return false; // the answers come back through fill()
}

} // namespace backend
