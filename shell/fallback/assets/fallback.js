// The placeholder page calls the host once, so the window test sees it reached.
window.plumeo && window.plumeo.App.CarregarPreferencias();
