#pragma once
// What the three programs' main windows declare alike: the Qt controls they hold by pointer (owned by
// the window's widget tree), the suite's widgets and components, and the track bar's name.

class QCheckBox;
class QComboBox;
class QLineEdit;
class QListWidget;
class QPushButton;
class QSlider;
class QSpinBox;
class QTabWidget;
class QToolButton;
class TControlHost;
class TDuvarEzMView;
class TDuvarEzView;
class THistogramBox;
class TOpenDuvarEzDialog;
class TSaveDuvarEzDialog;
class TscExPanel;

using TTrackBar = QSlider;
