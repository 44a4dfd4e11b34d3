#include "faxview/printer.h"

#include <QFontMetrics>
#include <QPainter>
#include <algorithm>
#include <exception>

#include "platform/core/errors.h"
#include "platform/core/yield.h"
#include "platform/gfx/qt/qimage_mono.h"
#include "platform/gfx/scale.h"

namespace vel {

namespace {
[[noreturn]] void RaiseJobFailure(int code) {
  RaiseForCode(code);
  throw VelError(code);  // not reached: RaiseForCode throws for every code but 0
}
}  // namespace

// What a running job shares with PrintFaxPages' frame.  The printer may be destroyed by a
// message handled during the job; its destructor then marks the job gone and drops it, and the
// frame, holding the target and the unpacker through this record, stops without touching the
// printer again.
struct TVelCustomFaxPrinter::Job {
  std::shared_ptr<PrintTarget> target;
  std::shared_ptr<TVelFaxUnpacker> unpacker;
  bool alive = true;       // the printer still exists
  bool aborted = false;    // AbortPrinting ended it
  bool started = false;    // the target's job was begun
  std::exception_ptr abortError;  // what the abort's log entry threw
};

TVelCustomFaxPrinter::TVelCustomFaxPrinter(QObject* owner)
    : QObject(owner), PageUnpacker_(std::make_shared<TVelFaxUnpacker>()) {
  FaxFooter_.Caption = "PAGE: $P of $N";
  FaxHeader_.Caption = "FILE: $F";
  FaxFooter_.Enabled = true;
  FaxHeader_.Enabled = true;
  SetStatusDisplay(LocateStatusComponent(owner));
  SetFaxPrinterLog(LocateLogComponent(owner));
}

TVelCustomFaxPrinter::~TVelCustomFaxPrinter() {
  if (Job_) {
    // Destroyed from a message handled during a job: the job stops, and what it still uses
    // stays with PrintFaxPages' frame until that returns.
    Job_->alive = false;
    if (Job_->target) Job_->target->Abort();
    if (Job_->unpacker) Job_->unpacker->SetOptions(Job_->unpacker->Options() | uoAbort);
    Job_.reset();
  }
}

void TVelCustomFaxPrinter::SetStatusDisplay(TVelAbstractFaxPrinterStatus* display) {
  if (display == StatusDisplay_.data()) return;
  StatusDisplay_ = display;
  if (display) display->SetOwnerPrinter(this);
}

void TVelCustomFaxPrinter::SetFaxPrinterLog(TVelFaxPrinterLog* log) {
  if (log == FaxPrinterLog_.data()) return;
  FaxPrinterLog_ = log;
  if (log) log->SetOwnerPrinter(this);
}

void TVelCustomFaxPrinter::Notification(QObject* AComponent, bool Inserted) {
  if (Inserted) {
    if (auto* d = dynamic_cast<TVelAbstractFaxPrinterStatus*>(AComponent); d && !StatusDisplay_) SetStatusDisplay(d);
    if (auto* l = dynamic_cast<TVelFaxPrinterLog*>(AComponent); l && !FaxPrinterLog_) SetFaxPrinterLog(l);
    return;
  }
  if (AComponent && AComponent == StatusDisplay_.data()) StatusDisplay_ = nullptr;
  if (AComponent && AComponent == FaxPrinterLog_.data()) FaxPrinterLog_ = nullptr;
}

void TVelCustomFaxPrinter::SetFileName(const std::string& name) {
  if (name == FileName_) return;
  if (Job_) RaiseForCode(-1002);  // the running job reads the file
  FileName_ = name;
  // Until the file is read it counts as having no pages, so a failure leaves nothing of the
  // previous file under the new name.
  FaxPageCount_ = 0;
  FirstPrintPage_ = LastPrintPage_ = 0;
  RangeDialog_ = TFaxPrintRange{};
  RangeDialog_.AllowPageNumbers = true;
  RangeDialog_.WholeDocument = true;
  PageUnpacker_->SetInFileName(name);
  const std::uint16_t count = PageUnpacker_->ReadPageCount();
  FaxFileResolution_ = PageUnpacker_->ReadFirstPageResolution();
  FaxFileWidth_ = PageUnpacker_->ReadFirstPageWidth();
  FaxPageCount_ = count;
  const std::uint16_t first = count ? 1 : 0;
  RangeDialog_.MinPage = RangeDialog_.FromPage = first;
  RangeDialog_.MaxPage = RangeDialog_.ToPage = count;
  FirstPrintPage_ = first;
  LastPrintPage_ = count;
}

std::string TVelCustomFaxPrinter::ExpandMarginTags(const std::string& text, unsigned page) const {
  const std::time_t now = FaxPrinterNow();
  TMarginTagValues v{FileName_, FaxPageCount_, FaxPrinterDateText(now), FaxPrinterTimeText(now)};
  return vel::ExpandMarginTags(text, page, v);
}

void TVelCustomFaxPrinter::DrawMarginLine(QPainter& canvas, TVelFaxPrinterMargin& margin, unsigned page,
                                          TMarginRect& rect, bool top) {
  const QString text = QString::fromStdString(ExpandMarginTags(margin.Caption, page));
  canvas.setFont(MarginFontForSheet(margin.Font(), MultiPage_));
  const QFontMetrics metrics(canvas.font(), canvas.device());
  margin.LineHeight = static_cast<std::uint16_t>(std::clamp(metrics.height(), 0, 0xFFFF));
  const int h = margin.LineHeight;
  const int y = top ? rect.Top : rect.Bottom - h;  // top of the text's box
  canvas.save();
  canvas.setClipRect(QRect(rect.Left, y, std::max(0, rect.Right - rect.Left), h));
  canvas.drawText(QPoint(rect.Left, y + metrics.ascent()), text);
  canvas.restore();
  // The rule runs from Left up to, not including, Right.
  if (top) {
    rect.Top += h + 2;
    canvas.drawLine(rect.Left, rect.Top, rect.Right - 1, rect.Top);
    rect.Top += 1;
  } else {
    rect.Bottom -= h + 2;
    canvas.drawLine(rect.Left, rect.Bottom, rect.Right - 1, rect.Bottom);
    rect.Bottom -= 1;
  }
}

void TVelCustomFaxPrinter::DrawHeaderMargin(QPainter& canvas, unsigned page, TMarginRect& rect) {
  DrawMarginLine(canvas, FaxHeader_, page, rect, true);
}

void TVelCustomFaxPrinter::DrawFooterMargin(QPainter& canvas, unsigned page, TMarginRect& rect) {
  DrawMarginLine(canvas, FaxFooter_, page, rect, false);
}

QSize TVelCustomFaxPrinter::FittedSize(TFaxPrintScale scale, std::int64_t w, std::int64_t h, std::int64_t rw,
                                       std::int64_t rh) {
  if (w <= 0 || h <= 0 || rw <= 0 || rh <= 0) return {0, 0};
  // MulDiv: the product in 64 bits, rounded to the nearest.
  const auto mulDiv = [](std::int64_t a, std::int64_t b, std::int64_t c) { return (a * b + c / 2) / c; };
  std::int64_t ow, oh;
  if (scale == psFitToPage) {
    ow = mulDiv(w, rh, h);
    if (ow < rw) {
      oh = rh;
    } else {
      ow = rw;
      oh = mulDiv(h, rw, w);
    }
  } else {
    // At its own size, squeezed (never cropped) into the rectangle on both sides, so a wide
    // page never runs into the next cell.
    ow = std::min(w, rw);
    oh = std::min(h, rh);
  }
  return {static_cast<int>(std::max<std::int64_t>(ow, 0)), static_cast<int>(std::max<std::int64_t>(oh, 0))};
}

void TVelCustomFaxPrinter::ChangePrintState(TFaxPrintProgress State) {
  if (State != PrintState_) {
    PrintState_ = State;
    if (OnFaxPrintStatus) OnFaxPrintStatus(this, State);
    UpdateShownDisplay();
  }
  PumpOneMessage();
}

void TVelCustomFaxPrinter::ReportPrintLog(TFaxPLCode Code) {
  if (OnFaxPrintLog) OnFaxPrintLog(this, Code);
  if (TVelFaxPrinterLog* log = FaxPrinterLog_.data()) log->AppendPrintLogEntry(Code);
}

bool TVelCustomFaxPrinter::Pump(Job& job) {
  PumpOneMessage();
  return job.alive;
}

bool TVelCustomFaxPrinter::StillPrinting(const Job& job) {
  return job.alive && !job.aborted && job.target && job.target->Printing();
}

bool TVelCustomFaxPrinter::ChangeJobState(Job& job, TFaxPrintProgress State) {
  if (State != PrintState_) {
    PrintState_ = State;
    if (OnFaxPrintStatus) OnFaxPrintStatus(this, State);
    if (!job.alive) return false;
    UpdateShownDisplay();
  }
  PumpOneMessage();
  return StillPrinting(job);
}

void TVelCustomFaxPrinter::UpdateShownDisplay() {
  TVelAbstractFaxPrinterStatus* d = StatusDisplay_.data();
  if (!d || !d->DisplayForm() || !d->DisplayForm()->Visible()) return;
  try {
    d->UpdateDisplay(false, false);
  } catch (...) {
    // A display that cannot refresh does not stop the job.
  }
}

void TVelCustomFaxPrinter::PrintFaxPages() {
  if (FaxPageCount_ == 0) {
    PrintingPage_ = 0;
    return;
  }
  if (Job_) RaiseForCode(-1002);
  auto job = std::make_shared<Job>();
  job->target = Target_;
  job->unpacker = PageUnpacker_;
  Job_ = job;
  try {
    RunJob(*job);
  } catch (...) {
    if (job->alive) FailJob(*job);
    if (job->alive) Job_.reset();
    throw;
  }
  if (job->alive) Job_.reset();
  if (job->abortError) std::rethrow_exception(job->abortError);
}

void TVelCustomFaxPrinter::RunJob(Job& job) {
  // An abort of an earlier job stays in the options; this one starts without it.
  PageUnpacker_->SetOptions(PageUnpacker_->Options() & ~uoAbort);
  PrintState_ = prgIdle;
  if (TVelAbstractFaxPrinterStatus* d = StatusDisplay_.data()) d->UpdateDisplay(true, false);
  if (OnFaxPrintStatus) OnFaxPrintStatus(this, prgIdle);
  if (!job.alive) return;
  ReportPrintLog(plcStarted);
  if (!job.alive) return;
  if (!job.target) RaiseJobFailure(kPrintJobFailed);
  if (const int r = job.target->Begin(Caption_); r != 0) RaiseJobFailure(r);
  job.started = true;
  for (unsigned i = FirstPrintPage_; i <= LastPrintPage_; ++i) {
    if (!PrintPage(job, static_cast<std::uint16_t>(i))) {
      if (job.alive && job.aborted) EndJob(job, plcAborted);
      return;
    }
  }
  if (!Pump(job)) return;
  if (job.aborted) {
    EndJob(job, plcAborted);
    return;
  }
  if (const int r = job.target->End(); r != 0) RaiseJobFailure(r);
  job.started = false;
  EndJob(job, plcFinished);
}

// One page of the job: false when the job ended (aborted, or the printer went).
bool TVelCustomFaxPrinter::PrintPage(Job& job, std::uint16_t page) {
  PrintingPage_ = page;
  if (!Pump(job)) return false;
  const unsigned n = page - FirstPrintPage_;
  const bool landscape = job.target->Orientation() == PrintOrientation::Landscape;
  if (n > 0 && StillPrinting(job)) {
    const bool newSheet = !MultiPage_ || (landscape ? n % 2 == 0 : n % 4 == 0);
    if (newSheet) {
      if (const int r = job.target->NewPage(); r != 0) RaiseJobFailure(r);
    }
  }
  if (!Pump(job) || !StillPrinting(job)) return false;
  if (OnNextPage) OnNextPage(this, PrintingPage_, FaxPageCount_);
  if (!job.alive || !StillPrinting(job)) return false;

  if (!ChangeJobState(job, prgConverting)) return false;
  std::shared_ptr<TVelFaxUnpacker> unpacker = job.unpacker;
  QImage image = unpacker->RenderPageBitmap(page);
  if (!Pump(job) || !StillPrinting(job)) return false;

  if (!ChangeJobState(job, prgComposing)) return false;
  MonoBitmap bitmap;
  if (!image.isNull()) MonoBitmapFromQImage(image, bitmap);

  // The cell of the page in device pixels, as [left, right) x [top, bottom).
  int right = job.target->PageWidth(), bottom = job.target->PageHeight();
  int left = 0, top = 0;
  if (MultiPage_) {
    right /= 2;
    if (!landscape) bottom /= 2;
    const unsigned q = n % 4;
    if (q == 1 || q == 3) {
      left = right;
      right *= 2;
    }
    if ((q == 2 || q == 3) && !landscape) {
      top = bottom;
      bottom *= 2;
    }
  }
  TMarginRect cell{left + 2, top + 2, right - 2, bottom - 2};

  if (!Pump(job) || !StillPrinting(job)) return false;
  QPainter* canvas = job.target->Painter();
  if (FaxHeader_.Enabled && canvas) DrawHeaderMargin(*canvas, page, cell);
  if (!Pump(job) || !StillPrinting(job)) return false;
  canvas = job.target->Painter();
  if (FaxFooter_.Enabled && canvas) DrawFooterMargin(*canvas, page, cell);

  const QSize size =
      FittedSize(PrintScale_, bitmap.width(), bitmap.height(), cell.Right - cell.Left, cell.Bottom - cell.Top);
  if (!ChangeJobState(job, prgRendering)) return false;
  canvas = job.target->Painter();
  if (canvas && !size.isEmpty() && !bitmap.empty()) {
    // Scaled here, ink-wins, so thin lines survive and the sheet gets the pixels 1:1.
    const MonoBitmap scaled = ScaleInkWins(bitmap, size.width(), size.height(), InkBit::Clear);
    canvas->drawImage(QPoint(cell.Left, cell.Top), QImageFromMonoBitmap(scaled, true));
  }
  return ChangeJobState(job, prgSubmitting);
}

void TVelCustomFaxPrinter::EndJob(Job& job, TFaxPLCode code) {
  if (code == plcFinished) ReportPrintLog(plcFinished);
  if (!job.alive) return;
  PrintState_ = prgIdle;
  if (TVelAbstractFaxPrinterStatus* d = StatusDisplay_.data(); d && code == plcFinished) d->UpdateDisplay(false, true);
  if (OnFaxPrintStatus) OnFaxPrintStatus(this, prgIdle);
  if (!job.alive) return;
  PrintingPage_ = 0;
}

void TVelCustomFaxPrinter::FailJob(Job& job) noexcept {
  // Every step is attempted; a second exception during the clean-up is dropped, the first one
  // leaves PrintFaxPages.
  if (job.target && job.target->Printing()) job.target->Abort();
  try {
    ReportPrintLog(plcFailed);
  } catch (...) {
  }
  if (!job.alive) return;
  PrintState_ = prgIdle;
  try {
    if (TVelAbstractFaxPrinterStatus* d = StatusDisplay_.data()) d->UpdateDisplay(false, true);
  } catch (...) {
  }
  if (!job.alive) return;
  try {
    if (OnFaxPrintStatus) OnFaxPrintStatus(this, prgIdle);
  } catch (...) {
  }
  if (!job.alive) return;
  PrintingPage_ = 0;
}

void TVelCustomFaxPrinter::AbortPrinting() {
  PrintState_ = prgIdle;
  const std::shared_ptr<Job> job = Job_;
  if (job && !job->aborted && job->target && job->target->Printing()) {
    job->aborted = true;
    PageUnpacker_->SetOptions(PageUnpacker_->Options() | uoAbort);
    job->target->Abort();
    PrintingPage_ = 0;
    try {
      ReportPrintLog(plcAborted);
    } catch (...) {
      // The button that called us cannot take it: the job's caller gets it.
      job->abortError = std::current_exception();
    }
    if (!job->alive) return;
    if (TVelAbstractFaxPrinterStatus* d = StatusDisplay_.data()) {
      try {
        d->UpdateDisplay(false, true);
      } catch (...) {
      }
    }
  }
  PumpOneMessage();
}

}  // namespace vel
