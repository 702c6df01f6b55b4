<?php
// Prints the file with the text of every string literal and comment, as PHP's
// own tokenizer reads them, replaced by blanks.
$src = file_get_contents($argv[1]);
$out = '';
$kinds = [T_CONSTANT_ENCAPSED_STRING, T_ENCAPSED_AND_WHITESPACE, T_COMMENT, T_DOC_COMMENT];
foreach (token_get_all($src, TOKEN_PARSE) as $t) {
    if (is_array($t)) {
        $out .= in_array($t[0], $kinds, true) ? preg_replace('/[^\n]/su', ' ', $t[1]) : $t[1];
    } else {
        $out .= $t;
    }
}
echo $out;
