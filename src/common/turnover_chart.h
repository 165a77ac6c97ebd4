#pragma once

#include <QList>
#include <QString>

QT_BEGIN_NAMESPACE
class QChartView;
QT_END_NAMESPACE

// One bar of a turnover chart: the label under it and the turnover it stands for.
struct TurnoverBar {
    QString label;
    qint64 grossCents = 0;
};

// Shows the bars in view as a bar chart titled title, in euros, without a legend; the value axis runs
// from 0 to a tenth above the highest bar (at least to 1 €). The chart the view showed before is deleted.
void showTurnoverChart(QChartView* view, const QString& title, const QList<TurnoverBar>& bars);
