#pragma once

// Whether the X display named by DISPLAY offers the XTEST extension for synthetic input.
bool displayHasXTest();
