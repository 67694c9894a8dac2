#pragma once
// The tool pictures of the programs' buttons, drawn from fixed shapes (no files), so every button shows
// the same picture on every desktop and at every scale.
#include <QIcon>
#include <QImage>

class QAbstractButton;
class QToolButton;

enum class TGlyph {
  Hand,           // hand tool
  Scissors,       // cut the selection away
  RectSelect,     // rectangular marquee
  EllipseSelect,  // elliptical marquee
  Lasso,          // polygonal lasso
  MagicWand,      // magic wand selection
  WandSettings,   // magic wand settings
  Feather,        // feather the selection
  InverseSelect,  // invert the selection
  Deselect,       // remove the selection
  OpenFolder,     // open a folder or a picture
  Save,           // save
  RestoreBrush,   // brush that paints the original back
  Eraser,         // brush that erases to transparency
  Undo,           // undo
  AllCorrection,  // the previews dialog of all corrections
  Effect,         // effects
  Rotate,         // rotate the effect
  InvertEffect,   // invert the effect's colours
  ResetImage,     // load the picture again
  HandOver,       // give the result back to the album program
  Zoom,           // zoom
  Apply,          // apply
};

// The glyph as a square picture of Size pixels on a transparent ground.
QImage GlyphImage(TGlyph Glyph, int Size);
// The glyph at the usual tool-button sizes.
QIcon GlyphIcon(TGlyph Glyph);

// Gives a tool button the glyph, shown alone at 24 pixels, with Hint as its tooltip and accessible name.
void SetToolGlyph(QToolButton* Button, TGlyph Glyph, const QString& Hint);
// Gives a captioned tool button the glyph beside its caption, Hint as tooltip.
void SetCaptionGlyph(QToolButton* Button, TGlyph Glyph, const QString& Hint);
// Lets the button be no narrower than its caption (and glyph) with the style's margins need, measured
// with the button's own font when it is laid out, also after a later change of style or font.
void KeepCaptionWidth(QAbstractButton* Button);
