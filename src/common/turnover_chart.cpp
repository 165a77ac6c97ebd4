#include "common/turnover_chart.h"

#include <QBarCategoryAxis>
#include <QBarSeries>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QValueAxis>
#include <algorithm>

void showTurnoverChart(QChartView* view, const QString& title, const QList<TurnoverBar>& bars) {
    auto* set = new QBarSet(QStringLiteral("Umsatz"));
    QStringList labels;
    qint64 highest = 0;
    for (const TurnoverBar& bar : bars) {
        labels.append(bar.label);
        set->append(double(bar.grossCents) / 100.0);
        highest = std::max(highest, bar.grossCents);
    }
    auto* series = new QBarSeries;
    series->append(set);
    auto* chart = new QChart;
    chart->addSeries(series);
    chart->setTitle(title);
    chart->legend()->hide();
    auto* axisX = new QBarCategoryAxis;
    axisX->append(labels);
    chart->addAxis(axisX, Qt::AlignBottom);
    series->attachAxis(axisX);
    auto* axisY = new QValueAxis;
    axisY->setRange(0, std::max(1.0, double(highest) / 100.0 * 1.1));
    axisY->applyNiceNumbers();
    // Whole euros; the unit goes into the axis title: the charts pass the label format through Latin-1
    // (printf style), which has no euro sign.
    axisY->setLabelFormat(QStringLiteral("%.0f"));
    axisY->setTitleText(QStringLiteral("€"));
    chart->addAxis(axisY, Qt::AlignLeft);
    series->attachAxis(axisY);
    QChart* old = view->chart();
    view->setChart(chart);
    delete old;
}
