# Prints the file with the text of every string literal and comment, as
# Ruby's own lexer (Ripper) reads them, replaced by blanks.
require 'ripper'
src = File.read(ARGV[0], encoding: 'UTF-8')
out = +''
Ripper.lex(src).each do |(_, type, text, _)|
  out << ([:on_tstring_content, :on_comment, :on_embdoc].include?(type) ? text.gsub(/[^\n]/, ' ') : text)
end
print out
