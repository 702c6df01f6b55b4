// GTK file dialogs (in progress).
