<?php

declare(strict_types=1);

namespace DoctrineMigrations;

use Doctrine\DBAL\Schema\Schema;
use Doctrine\Migrations\AbstractMigration;

final class Version2026030113051001 extends AbstractMigration
{
    public function getDescription(): string
    {
        return 'Create audit_log table';
    }

    public function up(Schema $schema): void
    {
        $table = $schema->createTable('audit_log');
        $table->addColumn('message', 'text', ['notnull' => false]);
        $table->addColumn('logged_on', 'datetime');
    }

    public function down(Schema $schema): void
    {
        $schema->dropTable('audit_log');
    }
}
