/*
 * Counts the grey or hue histogram of an attached processing object's picture and paints it as
 * vertical bars. Update copies the counts into fValues and asks for a repaint; the widget paints
 * from that copy, so a changed picture shows after the next Update. Mouse picks go back through
 * SetMinSelected, which clamps the value and repaints the selection band.
 */
#include "imaging_ui/iehistogrambox.h"

#include <QMouseEvent>
#include <QPainter>
#include <QWidget>

#include <algorithm>

#include "imaging/proc/frame/duvarezproc.h"

struct THistogramBox::TImpl {
  class TWidget : public QWidget {
   public:
    TWidget(THistogramBox* Owner, QWidget* Parent) : QWidget(Parent), fOwner(Owner) {
      setObjectName("HistogramBox");
    }

   protected:
    void paintEvent(QPaintEvent*) override {
      QPainter p(this);
      p.fillRect(rect(), QColor(255, 255, 255));
      const auto& V = fOwner->fValues;
      if (width() <= 0 || height() <= 1) return;
      const int w = width(), h = height();
      DrawBars(p, V, w, h);
      if (fOwner->fMouseInteract == mhNone) return;
      // The selected values as a translucent band over the columns that show them.
      const int n = fOwner->fKind == hkHue ? 360 : 256;
      // Value v covers the columns from v*w/n up to (v+1)*w/n, so the band lies over its own bars:
      // at w = 512 grey 128 gives 256 to 258. At w = 100 both ends come to 50, and the max keeps
      // the band one column wide.
      const int x0 = int(int64_t(fOwner->fMinSelected) * w / n);
      const int x1 = std::max(x0 + 1, int((int64_t(fOwner->fMaxSelected) + 1) * w / n));
      p.fillRect(x0, 0, x1 - x0, h, QColor(0, 120, 215, 90));
    }
    void mousePressEvent(QMouseEvent* e) override { Pick(e); }
    void mouseMoveEvent(QMouseEvent* e) override {
      if (e->buttons() & Qt::LeftButton) Pick(e);
    }

   private:
    void DrawBars(QPainter& p, const std::vector<uint32_t>& V, int w, int h) {
      if (V.empty()) return;
      const uint32_t Max = *std::max_element(V.begin(), V.end());
      if (Max == 0) return;
      const int n = int(V.size());
      for (int x = 0; x < w; ++x) {
        // Each column shows the largest count of the bins it covers (at least one).
        int i = int(int64_t(x) * n / w);
        // At w = 100 column 0 covers grey bins 0 and 1. At w = 512 its end would come to bin 0 and
        // cover nothing, hence the minimum of i + 1.
        const int j = std::max(i + 1, int((int64_t(x) + 1) * n / w));
        uint32_t v = 0;
        for (; i < j && i < n; ++i) v = std::max(v, V[size_t(i)]);
        // Scaled so that the largest count reaches the top row. Small counts can round to 0 and
        // are skipped: 1 of 200 at h = 101.
        const int Len = int(int64_t(v) * (h - 1) / Max);
        if (Len <= 0) continue;
        const QColor C = fOwner->fKind == hkHue ? QColor::fromHsv(int(int64_t(x) * 360 / w) % 360, 255, 220)
                                                : QColor(64, 64, 64);
        p.setPen(C);
        p.drawLine(x, h - 1, x, h - 1 - Len);
      }
    }
    void Pick(QMouseEvent* e) {
      // A move event reports no button in button(), so drags pass this test; mouseMoveEvent has
      // checked the left button already. A drag beyond the edge gives a value out of range, which
      // SetMinSelected clamps.
      if (fOwner->fMouseInteract != mhSelectValue || e->button() == Qt::RightButton || width() <= 0) return;
      const int n = fOwner->fKind == hkHue ? 360 : 256;
      fOwner->SetMinSelected(int(int64_t(e->position().x()) * n / width()));
    }
    THistogramBox* fOwner;
  };
  TWidget* Widget;
};

THistogramBox::THistogramBox(QWidget* Parent) : fImpl(std::make_unique<TImpl>()) {
  fImpl->Widget = new TImpl::TWidget(this, Parent);
}

THistogramBox::~THistogramBox() { delete fImpl->Widget; }

QWidget* THistogramBox::Widget() const { return fImpl->Widget; }

void THistogramBox::SetAttachedImageProc(TDuvarEzProc* Value) {
  fProc = Value;
  Update();
}

void THistogramBox::SetHistogramKind(THistogramKind Value) {
  fKind = Value;
  Update();
}

void THistogramBox::Update() {
  fValues.clear();
  if (fProc) {
    const TIEHistogram H = fProc->GetHistogram(fKind == hkHue ? TIEHistogramContent{iehcHue}
                                                              : TIEHistogramContent{iehcGray});
    const size_t n = fKind == hkHue ? 360 : 256;
    fValues.assign(n, 0);
    for (size_t i = 0; i < n && i < H.size(); ++i) fValues[i] = fKind == hkHue ? H[i].Hue : H[i].Gray;
  }
  fImpl->Widget->update();
}

void THistogramBox::SetMouseInteract(THistogramMouseInteract Value) {
  fMouseInteract = Value;
  if (Value == mhSelectValue) fMaxSelected = fMinSelected;
  fImpl->Widget->update();
}

void THistogramBox::SetMinSelected(int32_t Value) {
  const int32_t top = fKind == hkHue ? 359 : 255;
  fMinSelected = std::clamp(Value, 0, top);
  if (fMouseInteract == mhSelectValue || fMaxSelected < fMinSelected) fMaxSelected = fMinSelected;
  fImpl->Widget->update();
}
