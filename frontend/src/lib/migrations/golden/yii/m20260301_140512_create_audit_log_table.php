<?php

use yii\db\Migration;

class m20260301_140512_create_audit_log_table extends Migration
{
    public function safeUp()
    {
        $this->createTable('{{%audit_log}}', [
            'message' => $this->text(),
            'logged_on' => $this->dateTime()->notNull(),
        ]);
    }

    public function safeDown()
    {
        $this->dropTable('{{%audit_log}}');
    }
}
