// The reserved words of the languages whose identifiers the generators
// write: a name equal to one of them gets a leading "_".
const words = (s) => new Set(s.split(/\s+/).filter(Boolean));

export const PYTHON_KEYWORDS = words(`False None True and as assert async await break class
  continue def del elif else except finally for from global if import in is lambda nonlocal
  not or pass raise return try while with yield`);

export const TS_KEYWORDS = words(`break case catch class const continue debugger default delete
  do else enum export extends false finally for function if import in instanceof new null
  return super switch this throw true try typeof var void while with as implements interface
  let package private protected public static yield any boolean constructor declare get module
  require number set string symbol type from of`);

export const CSHARP_KEYWORDS = words(`abstract as base bool break byte case catch char checked
  class const continue decimal default delegate do double else enum event explicit extern false
  finally fixed float for foreach goto if implicit in int interface internal is lock long
  namespace new null object operator out override params private protected public readonly ref
  return sbyte sealed short sizeof stackalloc static string struct switch this throw true try
  typeof uint ulong unchecked unsafe ushort using virtual void volatile while`);

export const PRISMA_KEYWORDS = words(`model enum generator datasource type view`);
