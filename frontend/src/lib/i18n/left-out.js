// The English keys the other languages' tables leave out: every key of the
// sync, query, redis, import, mongo, migrations and tabs families that no
// screen looks up, the SSH password label (Thai's table alone carries it),
// and the coltype, migration and language families, which no screen shows.
// A key left out of a table shows its English text.
const families = {
  sync: 'title compare sync preview comparing structureDiff dataDiff noDifferences table insert update delete total syncNow syncing completed failed rowsInserted rowsUpdated rowsDeleted tablesCreated tablesDropped tablesAltered advancedOptions useTransaction direction sourceToTarget targetToSource bidirectional whereFilter compareButton comparingButton backToConfigure comparisonResults deselectAll tablesCompared changesFound toInsert toUpdate toDelete aiSummarising aiSummaryButton clearSummary typeColumn objectColumn actionColumn detailsColumn noStructuralDiffs sourceRows targetRows generatingSql generateScript backToResults generatedScript copyButton executing executeOnTarget targetLabel statementsExecuted rowsAffectedLabel startNewSync processRunning processRunningDesc stayHere continueAnyway stepConfigure stepResults stepScript stepApply',
  query:
    'title run runSelection format clear history saved save placeholder results noResults rowsAffected duration error connectionLabel selectConnection dbLabel noneValue cancelRun runShortcut aiPromptPlaceholder migrate currentQuery indexes thinking useThisQuery dismiss resultsTab historyTab savedTab filterResultsPlaceholder exportButton runToSeeResults runningQuery searchHistory noHistoryYet openQueryIn openButton searchSaved saveCurrent queryNamePlaceholder noMatchingSaved noSavedYet tableLabel editableStatus',
  redis: 'keyViewer type',
  import: 'title selectFile format options start',
  mongo: 'indexCount documentCount collectionStats',
  migrations:
    'title framework selectTables selectAll deselectAll generate download downloadAll preview noTables modalTitle connectionLabel noConnected databaseLabel noDatabases selectConnectionFirst tablesCount generatedFilesCount selectFilePreview clickToPreview downloadZip generating generateButton selectAtLeastOne failedLoadDbs failedLoadTables failedGenerate',
  tabs: 'connectToStart close closeOthers closeToLeft closeToRight reopenLast closeAll unsavedTab unsavedTabs closeAnyway',
  form: 'sshPassword',
  coltype:
    'int bigint smallint tinyint varchar char text mediumtext longtext decimal float double date datetime timestamp time boolean json blob enum',
  migration: 'laravel doctrine codeigniter symfony rails django sequelize prisma typeorm knex',
  language: 'select prompt english thai continue',
};

export const LEFT_OUT = Object.entries(families).flatMap(([family, names]) =>
  names.split(' ').map((name) => family + '.' + name),
);
